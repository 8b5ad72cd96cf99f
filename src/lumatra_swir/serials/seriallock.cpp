#include "lumatra_swir/serials/seriallock.h"

#include "lumatra_swir/core/datadirectory.h"
#include "lumatra_swir/core/logger.h"
#include "lumatra_swir/serials/abandonedlock.h"
#include "lumatra_swir/serials/errors.h"

#include <QFileInfo>
#include <QLockFile>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace lumatra_swir::serials {

namespace {

// How often a wait looks whether its thread was asked to stop.
constexpr std::chrono::milliseconds pollInterval{100};

struct Holder
{
    std::thread::id thread;
    int depth = 1;
    QString folder; // whose lock file the outermost claim holds
};

struct Registry
{
    std::mutex mutex;
    std::condition_variable released;
    std::map<quint64, Holder> held;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

bool stopRequested()
{
    const QThread *thread = QThread::currentThread();
    return thread && thread->isInterruptionRequested();
}

[[noreturn]] void stopped(quint64 serial)
{
    throw Error(
        QStringLiteral("Waiting for serial number %1 stopped on request").arg(serial).toStdString(),
        Error::Kind::Stopped);
}

[[noreturn]] void waitedTooLong(quint64 serial, const QString &holder)
{
    throw Error(QStringLiteral("Serial number %1 is still in use by %2; try again when it has "
                               "finished")
                    .arg(serial)
                    .arg(holder)
                    .toStdString());
}

} // namespace

SerialLock::Claim::Claim(quint64 serial, const QDeadlineTimer &deadline) : m_serial(serial)
{
    Registry &r = registry();
    std::unique_lock lock(r.mutex);
    const auto it = r.held.find(serial);
    if (it != r.held.end() && it->second.thread == std::this_thread::get_id()) {
        ++it->second.depth;
        m_nested = true;
        return;
    }
    while (r.held.contains(serial)) {
        r.released.wait_for(lock, pollInterval);
        if (stopRequested())
            stopped(serial);
        if (r.held.contains(serial) && deadline.hasExpired())
            waitedTooLong(serial, QStringLiteral("another task of this program"));
    }
    r.held.emplace(serial, Holder{std::this_thread::get_id(), 1, {}});
}

SerialLock::Claim::~Claim()
{
    Registry &r = registry();
    {
        const std::lock_guard lock(r.mutex);
        const auto it = r.held.find(m_serial);
        if (it != r.held.end() && --it->second.depth == 0)
            r.held.erase(it);
    }
    r.released.notify_all();
}

QString SerialLock::Claim::heldFolder() const
{
    Registry &r = registry();
    const std::lock_guard lock(r.mutex);
    const auto it = r.held.find(m_serial);
    return it == r.held.end() ? QString() : it->second.folder;
}

void SerialLock::Claim::setHeldFolder(const QString &folder)
{
    Registry &r = registry();
    const std::lock_guard lock(r.mutex);
    const auto it = r.held.find(m_serial);
    if (it != r.held.end())
        it->second.folder = folder;
}

SerialLock::SerialLock(quint64 serial, const QString &folder, std::chrono::milliseconds waitLimit)
    : m_deadline(waitLimit), m_claim(serial, m_deadline)
{
    if (folder.isEmpty())
        return;
    if (m_claim.nested()) {
        // The same lock file a second time would wait for this very process.
        const QString held = m_claim.heldFolder();
        if (!held.isEmpty() && QFileInfo(held) == QFileInfo(folder))
            return;
    }
    const QString path = lockFilePath(folder, serial);
    auto file = std::make_unique<QLockFile>(path);
    // A download may hold the lock for as long as its transfer takes: only a
    // holder that is gone (its process ended, the machine restarted) leaves
    // a stale lock, never one that is merely old.
    file->setStaleLockTime(0);
    QString holder;
    while (!file->tryLock(pollInterval)) {
        // No file can be made in the folder (it is gone, read-only or on a
        // full disk): then no other process can write this serial's files
        // there either, and the caller's own first write fails with the
        // system's reason for it.
        if (file->error() != QLockFile::LockFailedError)
            return;
        // The registry above makes this thread the only one of this process
        // that may hold the file: one naming this process is left over.
        if (removeAbandonedLock(*file, true))
            continue;
        if (holder.isEmpty()) {
            qint64 pid = 0;
            QString host;
            QString program;
            holder = (file->getLockInfo(&pid, &host, &program)
                          ? QStringLiteral("%1 (process %2 on %3)").arg(program).arg(pid).arg(host)
                          : QStringLiteral("another program")) +
                     QLatin1String(", which holds ") + path;
            LUMATRA_INFO(
                QStringLiteral("Serial number %1: waiting for %2").arg(serial).arg(holder));
        }
        if (stopRequested())
            stopped(serial);
        if (m_deadline.hasExpired())
            waitedTooLong(serial, holder);
    }
    m_file = std::move(file);
    if (!m_claim.nested())
        m_claim.setHeldFolder(folder);
}

// The lock file goes first (m_file is destroyed before m_claim), so a waiter
// in this process that wakes up finds it free.
SerialLock::~SerialLock() = default;

QString SerialLock::lockFilePath(const QString &folder, quint64 serial)
{
    return core::joinPath(folder, {QString::number(serial) + QStringLiteral(".zip.lock")});
}

} // namespace lumatra_swir::serials
