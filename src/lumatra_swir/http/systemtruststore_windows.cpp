#include "lumatra_swir/http/systemtruststore.h"

namespace lumatra_swir::http {

// Schannel verifies against the system's store and hands out no TLS context.
bool sharedSystemStoreAvailable()
{
    return false;
}

CURLcode useSharedSystemStore(CURL *, void *, void *)
{
    return CURLE_NOT_BUILT_IN;
}

} // namespace lumatra_swir::http
