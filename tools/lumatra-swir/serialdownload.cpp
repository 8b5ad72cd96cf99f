#include "serialdownload.h"

#include "archiveprogressbar.h"
#include "lasterrorsink.h"

#include "lumatra_swir/core/logger.h"
#include "lumatra_swir/serials/remote.h"

#include <exception>
#include <optional>

std::variant<lumatra_swir::core::DownloadResults, QString>
downloadSerial(lumatra_swir::serials::Remote &remote, LastErrorSink &errors, quint64 serial)
{
    errors.take();
    const ArchiveProgressBar bar(remote, serial);
    std::optional<lumatra_swir::core::DownloadResults> result;
    try {
        result = remote.downloadSerial(serial);
    } catch (const std::exception &error) {
        const QString reason = QString::fromUtf8(error.what());
        LUMATRA_ERROR(QStringLiteral("Connection issue: ") + reason);
        return reason;
    }
    if (!result) {
        const QString reason = errors.take();
        return reason.isEmpty() ? QStringLiteral("the download failed") : reason;
    }
    return *std::move(result);
}
