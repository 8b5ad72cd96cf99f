#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <spdlog/common.h>

#include <memory>

namespace lumatra_swir::testsupport {

// Records what the program logger `lumatra` writes while this object lives,
// at DEBUG level and above.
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
    // Messages of one level, in order.
    QStringList messages(spdlog::level::level_enum level) const;
    // Those of them that start with `prefix`.
    QStringList messages(spdlog::level::level_enum level, const QString &prefix) const;
    // Every record as a "log: " line on the test's output, e.g. the program's
    // own account of why a test failed.
    void print() const;
    void clear();

    class Sink;

private:
    std::shared_ptr<Sink> m_sink;
    spdlog::level::level_enum m_previousLevel;
};

} // namespace lumatra_swir::testsupport
