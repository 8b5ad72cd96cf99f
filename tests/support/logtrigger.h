/*
 * Attaches a sink to a logger that searches each record's text for a fragment and calls a function
 * on a match. The sink is in place from construction to destruction of the LogTrigger. The
 * logger's level is left alone, so a record it filters out triggers nothing.
 */
#pragma once

#include <QString>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace lumatra_swir::testsupport {

// Runs `action` whenever `logger` writes a record containing `fragment`, in
// the logging thread, before the program goes on: another program acting,
// or the process stopping, at exactly that moment.
class LogTrigger
{
public:
    LogTrigger(std::shared_ptr<spdlog::logger> logger, const QString &fragment,
               std::function<void()> action)
        : m_logger(std::move(logger)), m_sink(std::make_shared<Sink>(fragment, std::move(action)))
    {
        m_logger->sinks().push_back(m_sink);
    }
    ~LogTrigger()
    {
        auto &sinks = m_logger->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), m_sink), sinks.end());
    }
    LogTrigger(const LogTrigger &) = delete;
    LogTrigger &operator=(const LogTrigger &) = delete;

private:
    class Sink : public spdlog::sinks::base_sink<std::mutex>
    {
    public:
        Sink(const QString &fragment, std::function<void()> action)
            : m_fragment(fragment), m_action(std::move(action))
        {}

    protected:
        void sink_it_(const spdlog::details::log_msg &record) override
        {
            const QString text = QString::fromUtf8(record.payload.data(),
                                                   static_cast<qsizetype>(record.payload.size()));
            // The action runs while base_sink holds its mutex, which is not recursive, so it must
            // not write to the same logger. It runs again for every further match; an action meant
            // to happen once has to see to that itself.
            if (text.contains(m_fragment))
                m_action();
        }
        void flush_() override {}

    private:
        QString m_fragment;
        std::function<void()> m_action;
    };

    // Shared ownership keeps the logger alive until the destructor has taken the sink out.
    std::shared_ptr<spdlog::logger> m_logger;
    std::shared_ptr<Sink> m_sink;
};

} // namespace lumatra_swir::testsupport
