/*
 * Runs one download attempt with a progress bar alongside.
 */
#include "serialdownload.h"

#include "archiveprogressbar.h"

#include "lumatra_swir/serials/downloadattempt.h"

std::variant<lumatra_swir::core::DownloadResults, QString>
downloadSerial(lumatra_swir::serials::Remote &remote, quint64 serial)
{
    // A named object lives until the attempt returns; a temporary would be gone before it began.
    const ArchiveProgressBar bar(remote, serial);
    return lumatra_swir::serials::attemptDownload(remote, serial);
}
