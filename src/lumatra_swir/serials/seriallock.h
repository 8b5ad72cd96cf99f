#pragma once

#include <QDeadlineTimer>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <memory>

class QLockFile;

namespace lumatra_swir::serials {

// Holds one serial number's archive and unpacking: while one download fetches,
// unpacks and deletes <serial>.zip, a second download of the same serial
// waits here instead of writing the same files at the same time. Different
// serials never wait for each other.
//
// Within this process the serial alone is the key. Given a folder, the lock
// also holds the lock file <folder>/<serial>.zip.lock, so that another
// process installing the same serial into that folder waits too; a lock file
// left by a process that died (same machine, its process gone) is taken over.
// The lock file is removed again when the lock ends.
//
// A thread that holds a serial takes it again without waiting (unzip() locks
// for callers that did not). The holder need not stay on one thread, but a
// lock it takes again from another thread waits for itself forever.
//
// A lock file that cannot be created at all (the folder is gone, read-only or
// on a full disk) is done without: no file of the serial can be written there
// then, and the caller's own first write reports why.
//
// The wait says whom it waits for (an INFO line naming the holder) and ends
// with serials::Error when the waiting QThread is asked to stop
// (QThread::requestInterruption), or after `waitLimit`, naming the holder: a
// holder that is alive but makes no end (hung) never holds a serial for good.
// The default leaves a download on a slow line all the time it needs.
class SerialLock
{
public:
    static constexpr std::chrono::minutes defaultWaitLimit{30};

    explicit SerialLock(quint64 serial, const QString &folder = QString(),
                        std::chrono::milliseconds waitLimit = defaultWaitLimit);
    ~SerialLock();
    SerialLock(const SerialLock &) = delete;
    SerialLock &operator=(const SerialLock &) = delete;

    // The lock file that guards `serial` in `folder` against other processes.
    static QString lockFilePath(const QString &folder, quint64 serial);

private:
    // The claim within this process, released by its own destructor so that a
    // constructor that fails at the lock file gives it back.
    class Claim
    {
    public:
        Claim(quint64 serial, const QDeadlineTimer &deadline);
        ~Claim();
        Claim(const Claim &) = delete;
        Claim &operator=(const Claim &) = delete;

        bool nested() const { return m_nested; }
        // The folder whose lock file the outermost claim of this serial holds.
        QString heldFolder() const;
        void setHeldFolder(const QString &folder);

    private:
        quint64 m_serial;
        bool m_nested = false;
    };

    // Before m_claim, which waits for it.
    QDeadlineTimer m_deadline;
    Claim m_claim;
    std::unique_ptr<QLockFile> m_file;
};

} // namespace lumatra_swir::serials
