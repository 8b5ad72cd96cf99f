#include "lumatra_swir/serials/linkremoval.h"

#include <QDir>
#include <QFile>

namespace lumatra_swir::serials {

bool isLink(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

bool removeLink(const QString &path)
{
    // A link to a folder is a folder entry on Windows, a file elsewhere.
    return QFile::remove(path) || QDir().rmdir(path);
}

} // namespace lumatra_swir::serials
