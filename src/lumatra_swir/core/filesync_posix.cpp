/*
 * Forces a file's contents or a folder's entries to the disk with fsync.
 */
#include "lumatra_swir/core/filesync.h"

#include <QFile>
#include <QFileDevice>

#include <fcntl.h>
#include <unistd.h>

namespace lumatra_swir::core {

bool syncToDisk(QFileDevice &file)
{
    // The flush comes first because fsync covers only what has left Qt's own buffer.
    return file.flush() && ::fsync(file.handle()) == 0;
}

bool syncFolder(const QString &folder)
{
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace lumatra_swir::core
