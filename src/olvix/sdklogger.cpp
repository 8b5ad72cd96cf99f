#include "olvix/sdklogger.h"

#include <spdlog/spdlog.h>

namespace olvix {

std::shared_ptr<spdlog::logger> logger()
{
    if (auto existing = spdlog::get(loggerName))
        return existing;
    auto created = std::make_shared<spdlog::logger>(loggerName);
    try {
        spdlog::register_logger(created);
    } catch (const spdlog::spdlog_ex &) {
        // Registered by another thread in the meantime: use that one.
        if (auto existing = spdlog::get(loggerName))
            return existing;
        throw;
    }
    return created;
}

} // namespace olvix
