#pragma once

#include <memory>

namespace spdlog {
class logger;
}

namespace olvix {

inline constexpr const char *loggerName = "olvix";

// The SDK's own logger, found by name so that whoever configures logging
// first (normally the program's start-up, which silences it) owns it. Created
// without any handler when nobody has registered it yet.
std::shared_ptr<spdlog::logger> logger();

} // namespace olvix
