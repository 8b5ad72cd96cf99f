#pragma once

#include "lumatra_swir/http/curlapi.h"

namespace lumatra_swir::http {

// The system's authorities and the extra ones (setExtraAuthorities), read
// once per process into one store that every TLS connection to a server
// shares, where curl's TLS library lets the transport hand it a store
// (OpenSSL): curl would otherwise parse the whole system bundle again for
// every connection, which cost a small file's upload more than its data.
// The store is read at the first connection and again only when the extra
// authorities change.
//
// Whether it is available here. When it is not (Schannel on Windows, which
// verifies against the system's own store), curl reads the authorities
// itself as before.
bool sharedSystemStoreAvailable();

// CURLOPT_SSL_CTX_FUNCTION: puts the shared store into a new connection's
// TLS context (whose own places, CURLOPT_CAINFO and CURLOPT_CAPATH, are
// cleared). Fails the connection with CURLE_SSL_CACERT_BADFILE when an
// extra authority cannot be read.
CURLcode useSharedSystemStore(CURL *transfer, void *tlsContext, void *);

} // namespace lumatra_swir::http
