#include "lumatra_swir/serials/linkremoval.h"

#include <QDir>
#include <QFile>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace lumatra_swir::serials {

bool isLink(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

PathKind pathKind(const QString &path)
{
#ifdef Q_OS_WIN
    // Junctions and other reparse points are Qt's to tell.
    const QFileInfo info(path);
    if (isLink(info))
        return PathKind::Link;
    if (info.isDir())
        return PathKind::Folder;
    return info.exists() ? PathKind::Other : PathKind::Missing;
#else
    struct stat status
    {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return PathKind::Missing;
    if (S_ISLNK(status.st_mode))
        return PathKind::Link;
    return S_ISDIR(status.st_mode) ? PathKind::Folder : PathKind::Other;
#endif
}

bool removeLink(const QString &path)
{
    // A link to a folder is a folder entry on Windows, a file elsewhere.
    return QFile::remove(path) || QDir().rmdir(path);
}

} // namespace lumatra_swir::serials
