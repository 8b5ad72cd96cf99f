/*
 * Fetches the two lists of serials that a scan compares and turns standard exceptions into
 * CommandError. An empty list is an error from the share but a valid answer from the cameras.
 */
#include "sharelisting.h"

#include "commanderror.h"

#include "lumatra_swir/core/logger.h"
#include "lumatra_swir/core/render.h"
#include "lumatra_swir/error/error.h"
#include "lumatra_swir/serials/connectedserials.h"
#include "lumatra_swir/serials/remote.h"

#include <exception>

QList<quint64> shareListing(lumatra_swir::serials::Remote &remote)
{
    // The window's text for the same case (MutableSerialWidget).
    QString text = QStringLiteral("Server with correction data can not be reached. Please check "
                                  "your Internet connection.");
    // If this stays empty, the message goes out without the part in parentheses.
    QString reason;
    try {
        const QList<quint64> offered = remote.availableSerials();
        LUMATRA_DEBUG(QStringLiteral("SERVER: ") + lumatra_swir::core::render::list(offered));
        if (!offered.isEmpty())
            return offered;
        // An empty list raises no exception, so the reason has to be asked for.
        reason = remote.listingFailure();
    } catch (const std::exception &error) {
        reason = QStringLiteral("Server listing failed: ") + lumatra_swir::shownText(error);
        LUMATRA_ERROR(reason);
    }
    if (!reason.isEmpty())
        text += QStringLiteral(" (") + reason + QLatin1Char(')');
    // An empty list and an exception both end here, outside the try, where the handler above
    // cannot catch this error.
    throw CommandError(CommandError::Kind::Network, text);
}

QList<quint64> connectedCameras()
{
    try {
        const QList<quint64> connected = lumatra_swir::serials::connectedSerials();
        LUMATRA_INFO(QStringLiteral("CONNECTED: ") + lumatra_swir::core::render::list(connected));
        return connected;
    } catch (const std::exception &error) {
        const QString text =
            QStringLiteral("Camera scan failed: ") + lumatra_swir::shownText(error);
        // Logged here because perform() in main.cpp only prints a CommandError.
        LUMATRA_ERROR(text);
        throw CommandError(CommandError::Kind::Camera, text);
    }
}
