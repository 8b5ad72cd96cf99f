/*
 * Compares the connected cameras with the serials on the share and reports on each camera. Both
 * lists are fetched before any result is printed, so a failure in either leaves standard output
 * empty.
 */
#include "scancommand.h"

#include "output.h"
#include "sharelisting.h"

#include "lumatra_swir/core/logger.h"

void scan(lumatra_swir::serials::Remote &remote)
{
    LUMATRA_INFO(QStringLiteral("scan ..."));
    // Cameras first, as the window does: the server is asked only after the
    // enumeration.
    const QList<quint64> connected = connectedCameras();
    const QList<quint64> offered = shareListing(remote);
    // This is not a failure: the loop prints nothing and scan() returns normally.
    if (connected.isEmpty())
        output::complain(QStringLiteral("no camera connected"));
    for (const quint64 serial : connected)
        output::say(QString::number(serial) + (offered.contains(serial)
                                                   ? QStringLiteral(" available")
                                                   : QStringLiteral(" not available")));
}
