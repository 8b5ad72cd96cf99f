/*
 * Writes a file through to the disk; for a folder it just reports success.
 */
#include "lumatra_swir/core/filesync.h"

#include <QFileDevice>

#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace lumatra_swir::core {

bool syncToDisk(QFileDevice &file)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    // Qt's buffer is emptied first: FlushFileBuffers cannot see what it still holds.
    return file.flush() && handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

bool syncFolder(const QString &)
{
    return true;
}

} // namespace lumatra_swir::core
