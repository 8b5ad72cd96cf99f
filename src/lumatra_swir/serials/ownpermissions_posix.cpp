#include "lumatra_swir/serials/ownpermissions.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace lumatra_swir::serials {

bool carriesOwnPermissions(const QString &)
{
    // The mode is copied to the replacement by QSaveFile, owner and group by
    // takeOverOwner().
    return false;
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
