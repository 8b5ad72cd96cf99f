/*
 * Keeps a descriptor on the root folder for the object's lifetime and syncs whole file systems
 * through it. Listed folders are compared with the root by device number, and one on another
 * device is opened and synced separately. The first failure ends the call with false. Outside
 * Linux the root is never opened, so sync() fails at once.
 */
#include "lumatra_swir/core/filesystemsync.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumatra_swir::core {

namespace {

int openFolder(const QString &folder)
{
    return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool syncAt(int fd)
{
#ifdef Q_OS_LINUX
    return ::syncfs(fd) == 0;
#else
    Q_UNUSED(fd);
    return false;
#endif
}

} // namespace

FileSystemSync::FileSystemSync(const QString &root)
{
#ifdef Q_OS_LINUX
    m_root = openFolder(root);
#else
    Q_UNUSED(root);
#endif
}

FileSystemSync::~FileSystemSync()
{
    if (m_root >= 0)
        ::close(m_root);
}

bool FileSystemSync::sync(const QStringList &folders) const
{
    struct stat root
    {};
    // The root's file system is synced even when `folders` is empty; its device number is kept for
    // the comparison below.
    if (m_root < 0 || ::fstat(m_root, &root) != 0 || !syncAt(m_root))
        return false;
    for (const QString &folder : folders) {
        struct stat status
        {};
        if (::stat(QFile::encodeName(folder).constData(), &status) != 0)
            return false;
        if (status.st_dev == root.st_dev)
            continue;
        // A file system mounted below the root: its write-back errors from
        // before this descriptor are not seen, a rare set-up's small gap.
        const int fd = openFolder(folder);
        const bool synced = fd >= 0 && syncAt(fd);
        if (fd >= 0)
            ::close(fd);
        if (!synced)
            return false;
    }
    return true;
}

} // namespace lumatra_swir::core
