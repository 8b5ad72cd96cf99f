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

} // namespace olvix
