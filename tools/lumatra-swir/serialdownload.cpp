#include "serialdownload.h"

#include "archiveprogressbar.h"

#include "lumatra_swir/core/logger.h"
#include "lumatra_swir/error/error.h"
#include "lumatra_swir/serials/remote.h"

#include <exception>
#include <optional>

std::variant<lumatra_swir::core::DownloadResults, QString>
downloadSerial(lumatra_swir::serials::Remote &remote, quint64 serial)
{
    const ArchiveProgressBar bar(remote, serial);
    std::optional<lumatra_swir::core::DownloadResults> result;
    try {
        result = remote.downloadSerial(serial);
    } catch (const std::exception &error) {
        const QString reason = lumatra_swir::shownText(error);
        LUMATRA_ERROR(QStringLiteral("Connection issue: ") + reason);
        return reason;
    }
    if (!result) {
        const QString &reason = remote.downloadFailure();
        return reason.isEmpty() ? QStringLiteral("the download failed") : reason;
    }
    return *std::move(result);
}
