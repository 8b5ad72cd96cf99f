#include "lumatra_swir/core/sharedfolders.h"

#include "lumatra_swir/core/logger.h"
#include "lumatra_swir/core/sharedfolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace lumatra_swir::core {

QString createSharedFolders(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("no folder is given");
    QStringList missing;
    for (QString folder = QDir::cleanPath(QDir(path).absolutePath());
         !QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink();) {
        missing.prepend(folder);
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            break;
        folder = parent;
    }
    // Only the first folder made here gets the rights: those made inside it
    // inherit them (Windows' inherited entries, the default ACL elsewhere).
    bool shared = false;
    for (const QString &folder : missing) {
        bool created = false;
        if (const QString failure = makeFolder(folder, created); !failure.isEmpty())
            return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(folder), failure);
        // Another process that made it meanwhile gave it its rights.
        if (!created || shared)
            continue;
        shared = true;
        if (const QString failure = shareWithEveryUser(folder); !failure.isEmpty())
            LUMATRA_WARNING(QStringLiteral("Other users of this computer may not be able to change "
                                           "files in %1: %2")
                                .arg(QDir::toNativeSeparators(folder), failure));
    }
    if (!QFileInfo(path).isDir())
        return QStringLiteral("%1: not a folder").arg(QDir::toNativeSeparators(path));
    return {};
}

} // namespace lumatra_swir::core
