/*
 * Leaves m_root at -1, so available() is false and sync() does no work.
 */
#include "lumatra_swir/core/filesystemsync.h"

namespace lumatra_swir::core {

FileSystemSync::FileSystemSync(const QString &) {}

FileSystemSync::~FileSystemSync() = default;

bool FileSystemSync::sync(const QStringList &) const
{
    return false;
}

} // namespace lumatra_swir::core
