/*
 * Recognizes symbolic links whose target is a folder; a dangling link gives false.
 */
#include "lumatra_swir/client/folderlink.h"

namespace lumatra_swir::client {

bool isFolderLink(const QFileInfo &entry)
{
    return entry.isSymLink() && entry.isDir();
}

} // namespace lumatra_swir::client
