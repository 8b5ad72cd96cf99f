#pragma once

#include <QByteArray>

namespace lumatra_swir::http {

// The authorities (PEM) that TlsTrust::Mode::System trusts beside the
// system's store. Set once at start (core::installTrustStore), read by every
// request; safe from any thread.
void setExtraAuthorities(const QByteArray &pem);
QByteArray extraAuthorities();

// The "CERTIFICATE" blocks of a PEM text, each with its lines, nothing
// else: keys, CRLs and comments between them are left out. Whether a block
// holds a usable certificate, the TLS library finds out when it uses it.
QByteArray certificateBlocks(const QByteArray &pem);

} // namespace lumatra_swir::http
