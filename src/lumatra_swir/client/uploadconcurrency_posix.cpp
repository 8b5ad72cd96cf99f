#include "lumatra_swir/client/uploadconcurrency.h"

#include <algorithm>

#include <sys/resource.h>

namespace lumatra_swir::client {

namespace {

// Where the process may open any number of files.
constexpr int ceiling = 64;
// Descriptors kept back for the standard streams, the event loop, the
// log-in's connection, the trust store and whatever the libraries open.
constexpr rlim_t headroom = 32;
// Per upload: its socket, its file, the wake-up pair of its transport
// session's curl multi handle (measured: four at once) and one to spare.
constexpr rlim_t perUpload = 5;

} // namespace

UploadConcurrency uploadConcurrency()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return {ceiling, QStringLiteral("the process has no open-file limit to go by")};
    const rlim_t open = limit.rlim_cur;
    const rlim_t most = open > headroom + perUpload ? (open - headroom) / perUpload : 1;
    return {int(std::min<rlim_t>(most, rlim_t(1) << 30)),
            QStringLiteral("the process may open %1 files at once").arg(quint64(open))};
}

} // namespace lumatra_swir::client
