#pragma once

#include <QFile>
#include <QStringConverter>

#include <spdlog/sinks/base_sink.h>

#include <mutex>

namespace lumatra_swir::core {

// How a program takes the log file over: the window starts it afresh; the
// command line adds to what the window (or an earlier run) wrote.
enum class LogStart
{
    Empty,
    Append
};

// The log file handler: the file is kept open for appending, so that the
// records of several programs writing it at once all stay, each at the end
// when it is written; each record becomes one line ended by CR LF, written
// whole and flushed under the sink's lock, in the system's code page. A
// character the code page lacks is written as its substitute ("?"); no
// record is dropped.
class LogFileSink final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    // Throws std::runtime_error when the file cannot be opened for writing.
    explicit LogFileSink(const QString &path, LogStart start = LogStart::Empty,
                         QStringConverter::Encoding encoding = QStringConverter::System);

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override;
    void flush_() override;

private:
    QFile m_file;
    QStringConverter::Encoding m_encoding;
};

} // namespace lumatra_swir::core
