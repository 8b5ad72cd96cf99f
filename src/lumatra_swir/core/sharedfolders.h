#pragma once

#include <QString>

namespace lumatra_swir::core {

// Creates `path` with every missing parent, as QDir::mkpath does, for data
// that belongs to the machine rather than to whoever ran a program first:
// the correction data, the SDK's parameter file, the locks. The folders it
// creates let every local user create, change and remove files and folders
// in them and below them, now and later (the first one is given the rights,
// the others inherit them): on Windows the built-in Users group
// (by SID, so any language of Windows) gets Modify, inherited by files and
// folders, as the installer grants on %ProgramData%\olvix; elsewhere the
// folder gets mode 0777 and a default ACL that gives what is created in it
// the same. Folders that existed keep their rights.
//
// Returns an empty string, or why a folder could not be created. Rights that
// cannot be given leave the folder as the system made it, with a WARNING.
QString createSharedFolders(const QString &path);

} // namespace lumatra_swir::core
