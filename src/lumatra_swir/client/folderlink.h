#pragma once

#include <QFileInfo>

namespace lumatra_swir::client {

// Whether the folder entry `entry` leads to a folder somewhere else instead of
// being one: a symbolic link to a folder and, on Windows, any folder that is a
// reparse point (a junction, a volume mount point, a directory symbolic link),
// even one whose target is gone. Each platform has its own implementation
// file (folderlink_posix.cpp, folderlink_windows.cpp).
bool isFolderLink(const QFileInfo &entry);

} // namespace lumatra_swir::client
