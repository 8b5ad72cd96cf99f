#include "lumatra_swir/serials/fileoperations.h"

#include "lumatra_swir/serials/fileoperationattempt.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <algorithm>

namespace lumatra_swir::serials {

namespace {

template<typename Attempt> std::error_code tried(Attempt attempt, WhenHeld whenHeld)
{
    std::error_code error = attempt();
    if (whenHeld == WhenHeld::FailAtOnce)
        return error;
    const QDeadlineTimer deadline(heldFileWaitMs);
    // Short pauses first: most holders let go within milliseconds.
    unsigned long pause = 10;
    while (error && held(error) && !deadline.hasExpired()) {
        QThread::msleep(
            std::min<unsigned long>(pause, std::max<qint64>(deadline.remainingTime(), 1)));
        pause = std::min<unsigned long>(pause * 2, 250);
        error = attempt();
    }
    return error;
}

} // namespace

std::filesystem::path nativePath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

std::error_code renameOver(const QString &from, const QString &to, WhenHeld whenHeld)
{
    return tried([&] { return renameOnce(from, to); }, whenHeld);
}

std::error_code removeFile(const QString &path)
{
    return tried([&] { return removeOnce(path); }, WhenHeld::Wait);
}

bool openWaitingWhileHeld(QFile &file, QIODevice::OpenMode mode)
{
    const std::error_code error = tried(
        [&]() -> std::error_code {
            return file.open(mode) ? std::error_code() : openFailure(file.fileName());
        },
        WhenHeld::Wait);
    return !error;
}

} // namespace lumatra_swir::serials
