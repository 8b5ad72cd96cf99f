/*
 * Hooks an extra sink into the program logger for the lifetime of a LogCapture. Each log call
 * appends a record to a store shared by sink and capture, and the readers work on copies of it.
 * The destructor takes out just that sink and leaves the logger's others in place.
 */
#include "logcapture.h"

#include "lumatra_swir/core/logger.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>

struct LogCapture::Store
{
    mutable std::mutex mutex;
    QList<Record> records;
};

namespace {

class CaptureSink : public spdlog::sinks::base_sink<std::mutex>
{
public:
    explicit CaptureSink(std::shared_ptr<LogCapture::Store> store) : m_store(std::move(store)) {}

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override
    {
        // The mutex of base_sink covers the sink only; readers never take it, so the store has its
        // own.
        const std::lock_guard lock(m_store->mutex);
        m_store->records.append(
            {msg.level,
             QString::fromUtf8(msg.payload.data(), static_cast<qsizetype>(msg.payload.size()))});
    }
    void flush_() override {}

private:
    std::shared_ptr<LogCapture::Store> m_store;
};

} // namespace

LogCapture::LogCapture() : m_store(std::make_shared<Store>())
{
    auto sink = std::make_shared<CaptureSink>(m_store);
    const auto logger = lumatra_swir::core::programLogger();
    // At a higher logger level, debug messages would be dropped before they reach the sink.
    logger->set_level(spdlog::level::debug);
    logger->sinks().push_back(sink);
    m_sink = sink;
}

LogCapture::~LogCapture()
{
    auto &sinks = lumatra_swir::core::programLogger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), m_sink), sinks.end());
}

QList<LogCapture::Record> LogCapture::records() const
{
    const std::lock_guard lock(m_store->mutex);
    return m_store->records;
}

QStringList LogCapture::messages(spdlog::level::level_enum level) const
{
    QStringList result;
    // records() returns a copy, so the lock is free again while this loop runs.
    for (const Record &record : records()) {
        if (record.level == level)
            result.append(record.message);
    }
    return result;
}

QStringList LogCapture::messages() const
{
    QStringList result;
    for (const Record &record : records())
        result.append(record.message);
    return result;
}

void LogCapture::clear()
{
    const std::lock_guard lock(m_store->mutex);
    m_store->records.clear();
}
