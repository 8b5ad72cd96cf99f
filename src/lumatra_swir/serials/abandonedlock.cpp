#include "lumatra_swir/serials/abandonedlock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>

#include <chrono>

namespace lumatra_swir::serials {

namespace {

// QLockFile writes its lock right after creating the file; a second is far
// more than that takes on any machine.
constexpr std::chrono::seconds writerGrace(1);

} // namespace

bool removeAbandonedLock(QLockFile &lock, bool ownProcessHoldsNone)
{
    qint64 pid = 0;
    QString host;
    QString program;
    if (lock.getLockInfo(&pid, &host, &program)) {
        const bool ours =
            pid == QCoreApplication::applicationPid() && host == QSysInfo::machineHostName();
        if (!ownProcessHoldsNone || !ours)
            return false;
    } else {
        const QFileInfo file(lock.fileName());
        if (!file.exists())
            return false;
        const qint64 age = file.lastModified().msecsTo(QDateTime::currentDateTime());
        if (age < std::chrono::milliseconds(writerGrace).count())
            return false;
    }
    return lock.removeStaleLockFile();
}

} // namespace lumatra_swir::serials
