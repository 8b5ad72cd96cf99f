#pragma once

#include "lumatra_swir/core/downloadresults.h"
#include "lumatra_swir/serials/unziphook.h"

#include <QString>
#include <QtGlobal>

namespace lumatra_swir::serials {

struct UnzipOptions
{
    // Called at each UnzipStep; none (the default) for the program.
    UnzipHook hook = nullptr;
};

// Unpacks the ZIP archive at `file_path` into the folder that holds it, then
// deletes the archive. Returns {serial: names of all entries as stored, in
// central-directory order, folders included}.
//
// The archive installs as a set: every file is first staged beside its target
// (".lumatra-<serial>-XXXXXX"), its size and CRC-32 held against its
// central-directory record, and only when all of them are staged are they
// renamed into place, one after another. On any failure before that, the
// installed files stay as they were and the staged ones go (folders made for
// entries stay). Before staging, it holds the serial's SerialLock for the
// folder (nested when the caller holds it already), removes what a killed
// installation of the same serial left there, and refuses an archive whose
// files would not fit the free space of the folder. An entry that inflates
// past its stated size stops there. Link entries become regular files, and
// links in the target folder are replaced, never written through. A file
// entry whose target is the archive itself takes the archive's place.
// Unpacking stops between entries and between blocks of data when its thread
// is asked to (QThread::requestInterruption), as a failure.
//
// Throws ArchiveError for an unreadable, corrupt or encrypted archive (or one
// whose records do not describe its data) and serials::Error for file-system
// failures, a full disk or a stop; the archive then stays in place.
core::DownloadResults unzip(const QString &file_path, quint64 serial,
                            const UnzipOptions &options = {});

} // namespace lumatra_swir::serials
