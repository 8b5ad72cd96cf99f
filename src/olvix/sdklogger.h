#pragma once

#include <QString>

#include <functional>

namespace olvix {

enum class LogLevel
{
    Debug,
    Info,
    Warning,
    Error
};

// Receives the SDK's own log messages. Without a handler they are dropped,
// which is how the program runs: the SDK's messages are not part of its log.
using LogHandler = std::function<void(LogLevel level, const QString &message)>;

// Safe from any thread; an empty handler drops the messages again.
void setLogHandler(LogHandler handler);
void log(LogLevel level, const QString &message);

// Receives what camera discovery reports: which GenTL producers serve, which
// fail and why, which devices are left out. Unlike the SDK's own messages
// these are the program's concern, so they carry the file and line of the
// report for the program's log. Without a handler they are dropped.
using DiscoveryLogHandler =
    std::function<void(LogLevel level, const QString &message, const char *file, int line)>;

// Safe from any thread; an empty handler drops the messages again.
void setDiscoveryLogHandler(DiscoveryLogHandler handler);
void discoveryLog(LogLevel level, const QString &message, const char *file, int line);

} // namespace olvix

#define OLVIX_DISCOVERY_LOG(level, message)                                                        \
    ::olvix::discoveryLog((level), (message), __FILE__, __LINE__)
