#pragma once

#include <QFile>
#include <QStringConverter>

#include <spdlog/sinks/base_sink.h>

#include <mutex>

namespace lumatra_swir::core {

// The log file handler: the file is opened emptied and kept open; each record
// becomes one line ended by CR LF, written whole and flushed under the sink's
// lock, in the system's code page. A record the code page cannot represent
// is dropped with a diagnostic on standard error.
class LogFileSink final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    // Throws std::runtime_error when the file cannot be opened for writing.
    explicit LogFileSink(const QString &path,
                         QStringConverter::Encoding encoding = QStringConverter::System);

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override;
    void flush_() override;

private:
    QFile m_file;
    QStringConverter::Encoding m_encoding;
};

} // namespace lumatra_swir::core
