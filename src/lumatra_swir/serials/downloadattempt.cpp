/*
 * Folds the three ways a download can end (a result, an empty optional, an exception) into one
 * variant, so that callers need no handler of their own.
 */
#include "lumatra_swir/serials/downloadattempt.h"

#include "lumatra_swir/core/logger.h"
#include "lumatra_swir/error/error.h"
#include "lumatra_swir/serials/remote.h"

#include <exception>
#include <optional>

namespace lumatra_swir::serials {

std::variant<core::DownloadResults, QString> attemptDownload(Remote &remote, quint64 serial)
{
    QString reason;
    try {
        if (std::optional<core::DownloadResults> result = remote.downloadSerial(serial))
            return *std::move(result);
        reason = remote.downloadFailure().isEmpty() ? QStringLiteral("the download failed")
                                                    : remote.downloadFailure();
        // Returning inside the try skips the log line below, which is reached only through one of
        // the catch blocks.
        return reason;
    } catch (const std::exception &error) {
        reason = shownText(error);
    } catch (...) {
        reason = QStringLiteral("unknown error");
    }
    LUMATRA_ERROR(QStringLiteral("Connection issue: ") + reason);
    return reason;
}

} // namespace lumatra_swir::serials
