#include "lumatra_swir/http/proxy.h"

namespace lumatra_swir::http {

// Desktop proxy settings elsewhere are the environment variables themselves.
std::optional<QString> systemProxyFor(const QUrl &)
{
    return std::nullopt;
}

} // namespace lumatra_swir::http
