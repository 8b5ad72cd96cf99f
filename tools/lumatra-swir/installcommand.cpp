/*
 * Settles which serials to install, lists the share once, then downloads them one after another
 * and gathers the installed names in one DownloadResults. A serial that fails does not stop the
 * loop; it gets its result line, and the failures are thrown together as one CommandError at the
 * end. A failed listing ends the command before the first download.
 */
#include "installcommand.h"

#include "commanderror.h"
#include "output.h"
#include "serialdownload.h"
#include "sharelisting.h"

#include "lumatra_swir/core/downloadresults.h"
#include "lumatra_swir/core/logger.h"
#include "lumatra_swir/core/render.h"
#include "lumatra_swir/serials/remote.h"

#include <optional>
#include <variant>

namespace {

// Installs one serial; returns why it was not installed, or nothing.
std::optional<QString> installOne(lumatra_swir::serials::Remote &remote, quint64 serial,
                                  const QList<quint64> &offered,
                                  lumatra_swir::core::DownloadResults &results)
{
    // Serials missing from the listing are refused here, without a download attempt.
    if (!offered.contains(serial))
        return QStringLiteral("no correction data on the share");
    auto outcome = downloadSerial(remote, serial);
    if (const QString *failure = std::get_if<QString>(&outcome))
        return *failure;
    results.merge(std::get<lumatra_swir::core::DownloadResults>(outcome));
    return std::nullopt;
}

} // namespace

void install(lumatra_swir::serials::Remote &remote, QList<quint64> serials)
{
    // Replaces the by-value parameter, so the listing, the loop and the final count all work on
    // the detected cameras.
    if (serials.isEmpty()) {
        serials = connectedCameras();
        if (serials.isEmpty())
            throw CommandError(
                CommandError::Kind::Camera,
                QStringLiteral("no camera connected; name the serial numbers to install"));
    }
    LUMATRA_INFO(QStringLiteral("download ...: ") + lumatra_swir::core::render::list(serials));

    QList<quint64> offered;
    try {
        offered = shareListing(remote);
    } catch (const CommandError &) {
        // Each requested serial still gets its result line before the error goes on to the caller.
        for (const quint64 serial : std::as_const(serials))
            output::say(QString::number(serial) +
                        QStringLiteral(" not installed: the share could not be listed"));
        throw;
    }

    lumatra_swir::core::DownloadResults results;
    QList<quint64> fails;
    for (const quint64 serial : std::as_const(serials)) {
        const std::optional<QString> failure = installOne(remote, serial, offered, results);
        if (failure) {
            LUMATRA_WARNING(QStringLiteral("Download <") + QString::number(serial) +
                            QStringLiteral("> failed!"));
            fails.append(serial);
            output::say(QString::number(serial) + QStringLiteral(" not installed: ") + *failure);
            continue;
        }
        QStringList names;
        // results holds the names of all serials installed so far, so this serial's own entry is
        // picked out; names stays empty if there is none.
        for (const auto &[installed, entries] : results.entries())
            if (installed == serial)
                names = entries;
        output::say(QString::number(serial) + QStringLiteral(" installed: ") +
                    names.join(QStringLiteral(", ")));
    }
    LUMATRA_INFO(QStringLiteral("download succeeds: ") + lumatra_swir::core::render::map(results));
    if (fails.isEmpty())
        return;
    LUMATRA_INFO(QStringLiteral("download failed for: ") + lumatra_swir::core::render::list(fails));
    // Thrown only after the loop, so serials that succeeded stay installed: with three requested
    // and one failed, the message starts "1 of 3".
    throw CommandError(CommandError::Kind::Network,
                       QStringLiteral("%1 of %2 serial numbers not installed: %3")
                           .arg(fails.size())
                           .arg(serials.size())
                           .arg(lumatra_swir::core::render::list(fails)));
}
