#pragma once

namespace lumatra_swir::core {

// Every request verifies servers against the system's trust store plus, when
// SSL_CERT_FILE names a readable PEM file, the certificates in it. Call once
// at start of each executable, before any request.
void installTrustStore();

} // namespace lumatra_swir::core
