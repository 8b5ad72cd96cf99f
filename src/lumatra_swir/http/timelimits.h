#pragma once

#include <chrono>

namespace lumatra_swir::http {

// Time limits of one HTTP request; zero means no limit.
struct TimeLimits
{
    // From sending the request to the end of reading its answer body, over
    // every redirect followed.
    std::chrono::milliseconds whole{0};
    // For opening a new connection, TLS handshake included.
    std::chrono::milliseconds connection{0};
    // No byte moving in either direction for this long ends the transfer: a
    // peer that stalls must not hold a transfer forever, while a slow one
    // that still moves is never cut.
    std::chrono::milliseconds inactivity{60000};
};

} // namespace lumatra_swir::http
