#pragma once

#include <QString>

#include <spdlog/sinks/base_sink.h>

#include <mutex>

// Keeps the last ERROR record of the program logger. The share client tells
// why a listing failed only in the log (it hands back an empty list, as the
// window expects), and a script's user should read the reason on standard
// error rather than search the log file.
class LastErrorSink : public spdlog::sinks::base_sink<std::mutex>
{
public:
    // Empty when no error was logged since the last call.
    QString take();

protected:
    void sink_it_(const spdlog::details::log_msg &message) override;
    void flush_() override {}

private:
    QString m_last;
};
