#pragma once

#include <chrono>

namespace lumatra_swir::core::http {

// Time limits of one HTTP request; zero means no limit.
struct TimeLimits
{
    // From sending the request to the end of reading its answer body.
    std::chrono::milliseconds whole{0};
    // From starting to open a new connection (TLS included) until the request
    // has gone out on it.
    std::chrono::milliseconds connection{0};
};

} // namespace lumatra_swir::core::http
