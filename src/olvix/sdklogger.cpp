#include "olvix/sdklogger.h"

#include <mutex>

namespace olvix {

namespace {

std::mutex guard;
LogHandler &stored()
{
    static LogHandler handler;
    return handler;
}

} // namespace

void setLogHandler(LogHandler handler)
{
    const std::lock_guard lock(guard);
    stored() = std::move(handler);
}

void log(LogLevel level, const QString &message)
{
    LogHandler handler;
    {
        const std::lock_guard lock(guard);
        handler = stored();
    }
    if (handler)
        handler(level, message);
}

} // namespace olvix
