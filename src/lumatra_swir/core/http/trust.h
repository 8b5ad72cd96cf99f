#pragma once

#include <QByteArray>

namespace lumatra_swir::core::http {

// The authorities (PEM) that TlsTrust::Mode::System trusts beside the
// system's store. Set once at start (core::installTrustStore), read by every
// request; safe from any thread.
void setExtraAuthorities(const QByteArray &pem);
QByteArray extraAuthorities();

} // namespace lumatra_swir::core::http
