#include "olvix/sdklogger.h"

#include <mutex>

namespace olvix {

namespace {

// A handler that may be replaced from one thread while another logs: the
// caller gets a copy and calls it outside the lock.
template<typename Handler> class HandlerSlot
{
public:
    void set(Handler handler)
    {
        const std::lock_guard lock(m_mutex);
        m_handler = std::move(handler);
    }
    Handler get()
    {
        const std::lock_guard lock(m_mutex);
        return m_handler;
    }

private:
    std::mutex m_mutex;
    Handler m_handler;
};

HandlerSlot<LogHandler> &sdkMessages()
{
    static HandlerSlot<LogHandler> slot;
    return slot;
}

HandlerSlot<DiscoveryLogHandler> &discoveryMessages()
{
    static HandlerSlot<DiscoveryLogHandler> slot;
    return slot;
}

} // namespace

void setLogHandler(LogHandler handler)
{
    sdkMessages().set(std::move(handler));
}

void log(LogLevel level, const QString &message)
{
    if (const LogHandler handler = sdkMessages().get())
        handler(level, message);
}

void setDiscoveryLogHandler(DiscoveryLogHandler handler)
{
    discoveryMessages().set(std::move(handler));
}

void discoveryLog(LogLevel level, const QString &message, const char *file, int line)
{
    if (const DiscoveryLogHandler handler = discoveryMessages().get())
        handler(level, message, file, line);
}

} // namespace olvix
