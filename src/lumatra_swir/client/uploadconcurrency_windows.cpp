#include "lumatra_swir/client/uploadconcurrency.h"

namespace lumatra_swir::client {

UploadConcurrency uploadConcurrency()
{
    // Windows has no open-file limit to ask; this ceiling keeps a folder
    // upload well inside what a desktop's sockets and handles allow.
    return {64, QStringLiteral("at most 64 uploads run at once on Windows")};
}

} // namespace lumatra_swir::client
