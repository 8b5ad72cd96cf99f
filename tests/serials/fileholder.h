#pragma once

// tests/support/wine/holdfile.cpp, started by a suite: another program holding a file the way a
// virus scanner or a backup does. Windows only.

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QString>

#include <memory>

// Holds `path` with `sharing` ("none" or "read") for `milliseconds` (0:
// until killed). Null when it did not say it holds the file within 30 s.
inline std::unique_ptr<QProcess> holdFile(const QString &path, const QString &sharing,
                                          int milliseconds)
{
    auto holder = std::make_unique<QProcess>();
    holder->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder->start(QStringLiteral(LUMATRA_HOLDFILE),
                  {QDir::toNativeSeparators(path), sharing, QString::number(milliseconds)});
    const QDeadlineTimer deadline(30000);
    while (!holder->canReadLine() && !deadline.hasExpired() &&
           holder->state() != QProcess::NotRunning)
        holder->waitForReadyRead(100);
    if (!holder->canReadLine() || holder->readLine().trimmed() != "held")
        return nullptr;
    return holder;
}
