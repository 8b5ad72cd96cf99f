#include "lumatra_swir/client/folderlink.h"

#include "lumatra_swir/core/win32path.h"

#include <QDir>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace lumatra_swir::client {

bool isFolderLink(const QFileInfo &entry)
{
    if ((entry.isSymLink() && entry.isDir()) || entry.isJunction())
        return true;
    // Qt knows symbolic links and junctions but no other kinds of reparse
    // point; the entry's own attributes (GetFileAttributesW does not follow
    // the reparse point) mark every kind, even one whose target is gone.
    const QString path = QDir::toNativeSeparators(entry.absoluteFilePath());
    const DWORD attributes = GetFileAttributesW(core::win32Path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    const DWORD folderLink = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    return (attributes & folderLink) == folderLink;
}

} // namespace lumatra_swir::client
