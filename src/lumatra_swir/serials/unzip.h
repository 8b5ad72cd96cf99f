#pragma once

#include "lumatra_swir/core/downloadresults.h"

#include <QString>
#include <QtGlobal>

namespace lumatra_swir::serials {

// Unpacks the ZIP archive at `file_path` into the folder that holds it, then
// deletes the archive. Returns {serial: names of all entries as stored, in
// central-directory order, folders included}.
//
// Each file goes through a temporary file renamed over its target, so an
// archive that turns out corrupt never destroys a file that was there before;
// link entries become regular files, and links already in the target folder
// are replaced, never written through. Every file's size and CRC-32 are held
// against its central-directory record before it is installed. A file entry
// whose target is the archive itself takes the archive's place once the
// archive is read. Throws ArchiveError for an unreadable, corrupt or encrypted
// archive (or one whose records do not describe its data) and serials::Error
// for file-system failures; the archive then stays in place.
core::DownloadResults unzip(const QString &file_path, quint64 serial);

} // namespace lumatra_swir::serials
