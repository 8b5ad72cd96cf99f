/*
 * Turns a started QProcess into a plain result, ending it by force when it overruns its limit.
 */
#include "support/processoutcome.h"

#include <QProcess>

namespace lumatra_swir::testsupport {

namespace {

QString text(const QByteArray &bytes)
{
    QString decoded = QString::fromUtf8(bytes);
#ifdef Q_OS_WIN
    decoded.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
    return decoded;
}

} // namespace

ProcessOutcome finishedProcess(QProcess &process, std::chrono::milliseconds limit)
{
    if (!process.waitForFinished(static_cast<int>(limit.count()))) {
        process.kill();
        process.waitForFinished();
    }
    ProcessOutcome outcome;
    // A process that never started still reports NormalExit, so the error is checked as well. One
    // killed above counts as a crash and gives -1.
    outcome.exitCode =
        process.exitStatus() == QProcess::NormalExit && process.error() != QProcess::FailedToStart
            ? process.exitCode()
            : -1;
    outcome.out = text(process.readAllStandardOutput());
    outcome.err = text(process.readAllStandardError());
    return outcome;
}

} // namespace lumatra_swir::testsupport
