#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <spdlog/common.h>
#include <spdlog/sinks/sink.h>

#include <memory>
#include <mutex>

// Collects the program logger's records (level and message text) while it
// lives, at DEBUG, from every thread.
class LogCapture
{
public:
    struct Record
    {
        spdlog::level::level_enum level;
        QString message;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QList<Record> records() const;
    // Messages at `level`, in order.
    QStringList messages(spdlog::level::level_enum level) const;
    // Every message, in order.
    QStringList messages() const;
    void clear();

    struct Store;

private:
    std::shared_ptr<Store> m_store;
    std::shared_ptr<spdlog::sinks::sink> m_sink;
};
