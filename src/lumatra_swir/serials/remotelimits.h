#pragma once

#include <chrono>

namespace lumatra_swir::serials {

// The time limits of a Remote's exchanges with the share. The defaults are
// the program's; tests pass shorter ones so that they need not wait 30 or 60 s.
struct RemoteLimits
{
    // The whole listing exchange (connection, request, answer, body) must end
    // within this time. The download has no such limit.
    std::chrono::milliseconds listTime{30000};
    // No byte moving in either direction for this long ends a listing or a
    // download with an error.
    std::chrono::milliseconds inactivity{60000};
};

} // namespace lumatra_swir::serials
