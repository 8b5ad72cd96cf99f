#pragma once

#include <QString>

class QFileDevice;

namespace lumatra_swir::core {

// Pushes what was written to `file` from the system's cache to the disk, so
// that a file renamed into place afterwards never shows up empty or short
// after a power loss. Returns whether the system confirmed it.
bool syncToDisk(QFileDevice &file);

// Makes the renames and removals inside `folder` durable (POSIX: the
// folder's own fsync). Windows journals them with the file system's metadata:
// nothing to do there. Returns whether the system confirmed it.
bool syncFolder(const QString &folder);

} // namespace lumatra_swir::core
