/*
 * Hooks a recording sink into the program logger for the lifetime of a LogCapture and lets a test
 * query what was logged. The constructor adds the sink and sets the logger to debug level; the
 * destructor undoes both. Queries work on a copy of the records, so logging may go on while a test
 * looks through them.
 */
#include "support/logcapture.h"

#include "lumatra_swir/core/logger.h"

#include <QtDebug>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>

namespace lumatra_swir::testsupport {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex>
{
public:
    QList<Record> records() const
    {
        // base_sink holds this mutex while it calls sink_it_(), so the copy cannot meet a
        // half-done append. The cast is needed because the mutex is not mutable and this method is
        // const.
        const std::lock_guard lock(const_cast<std::mutex &>(mutex_));
        return m_records;
    }

    void clear()
    {
        const std::lock_guard lock(mutex_);
        m_records.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg &message) override
    {
        // The payload is a view with a length and no promised terminator, so it is copied here by
        // size.
        m_records.append({message.level, QString::fromUtf8(message.payload.data(),
                                                           qsizetype(message.payload.size()))});
    }
    void flush_() override {}

private:
    QList<Record> m_records;
};

LogCapture::LogCapture() : m_sink(std::make_shared<Sink>())
{
    const auto logger = core::programLogger();
    m_previousLevel = logger->level();
    logger->sinks().push_back(m_sink);
    logger->set_level(spdlog::level::debug);
}

LogCapture::~LogCapture()
{
    const auto logger = core::programLogger();
    auto &sinks = logger->sinks();
    // Compares pointers, so sinks that others added to the logger stay.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), m_sink), sinks.end());
    logger->set_level(m_previousLevel);
}

QList<LogCapture::Record> LogCapture::records() const
{
    return m_sink->records();
}

QStringList LogCapture::messages(spdlog::level::level_enum level) const
{
    QStringList result;
    for (const Record &record : m_sink->records()) {
        if (record.level == level)
            result.append(record.message);
    }
    return result;
}

QStringList LogCapture::messages(spdlog::level::level_enum level, const QString &prefix) const
{
    QStringList result;
    for (const QString &message : messages(level)) {
        if (message.startsWith(prefix))
            result.append(message);
    }
    return result;
}

void LogCapture::print() const
{
    for (const Record &record : m_sink->records())
        qInfo("log: %s", qPrintable(record.message));
}

void LogCapture::clear()
{
    m_sink->clear();
}

} // namespace lumatra_swir::testsupport
