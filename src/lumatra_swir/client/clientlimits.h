#pragma once

#include "lumatra_swir/http/timelimits.h"

#include <chrono>

namespace lumatra_swir::client {

// The time limits of a FileServerClient's requests. The defaults are the ones
// the client works with; a test that waits for a limit to strike passes
// shorter ones.
struct ClientLimits
{
    // The log-in.
    http::TimeLimits login{std::chrono::seconds(30), std::chrono::milliseconds(0),
                           std::chrono::seconds(60)};
    // Deletion and existence test: short exchanges.
    http::TimeLimits request{std::chrono::seconds(300), std::chrono::seconds(30),
                             std::chrono::seconds(60)};
    // Downloads. No whole limit: a large file on a slow line takes its time
    // (1 GiB at 3 MiB/s takes longer than 300 s); the inactivity limit ends
    // one that no longer moves.
    http::TimeLimits download{std::chrono::milliseconds(0), std::chrono::seconds(30),
                              std::chrono::seconds(60)};
    // The requests of each uploaded file. No whole limit: a large file on a
    // slow line takes its time; the inactivity limit still ends an upload
    // that no longer moves.
    http::TimeLimits upload{std::chrono::milliseconds(0), std::chrono::milliseconds(0),
                            std::chrono::seconds(60)};
};

} // namespace lumatra_swir::client
