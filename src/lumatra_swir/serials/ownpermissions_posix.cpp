#include "lumatra_swir/serials/ownpermissions.h"

#include <QFile>

#ifdef Q_OS_LINUX
#include <sys/xattr.h>
#endif

#include <sys/stat.h>
#include <unistd.h>

namespace lumatra_swir::serials {

bool carriesOwnPermissions(const QString &path)
{
    // The mode is copied to the replacement by QSaveFile, owner and group by
    // takeOverOwner(). An access control list is not: a file that has one
    // (entries for further users or groups) is rewritten in place.
#ifdef Q_OS_LINUX
    const QByteArray name = QFile::encodeName(path);
    return ::getxattr(name.constData(), "system.posix_acl_access", nullptr, 0) > 0;
#else
    Q_UNUSED(path);
    return false;
#endif
}

bool takeOverOwner(const QString &original, int handle)
{
    struct stat wanted = {};
    // A file that is gone has nothing to keep; the caller's check that the
    // file is still what it read fails then anyway.
    if (::stat(QFile::encodeName(original).constData(), &wanted) != 0)
        return true;
    struct stat replacement = {};
    if (handle < 0 || ::fstat(handle, &replacement) != 0)
        return false;
    if (replacement.st_uid == wanted.st_uid && replacement.st_gid == wanted.st_gid)
        return true;
    return ::fchown(handle, wanted.st_uid, wanted.st_gid) == 0;
}

} // namespace lumatra_swir::serials
