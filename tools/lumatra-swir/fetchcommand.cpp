#include "fetchcommand.h"

#include "commanderror.h"
#include "output.h"
#include "serialdownload.h"
#include "sharelisting.h"

#include "lumatra_swir/core/datadirectory.h"
#include "lumatra_swir/core/logger.h"
#include "lumatra_swir/core/render.h"
#include "lumatra_swir/core/writeall.h"
#include "lumatra_swir/serials/linkremoval.h"
#include "lumatra_swir/serials/remote.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <optional>
#include <variant>

namespace {

// Fetches one serial through `remote`, whose output folder is a scratch
// folder: the share client downloads there and unpacks there, which checks
// the archive as an installation would. The archive is copied out when it is
// complete (the unpacking hook) and the copy kept only when the unpacking
// succeeded. Returns why it was not fetched, or nothing.
std::optional<QString> fetchOne(lumatra_swir::serials::Remote &remote, quint64 serial,
                                const QString &target)
{
    QSaveFile copy(target);
    std::optional<QString> copyFailure;
    remote.onUnpacking = [&](quint64) {
        QFile archive(
            QDir(remote.outdir).filePath(QString::number(serial) + QLatin1String(".zip")));
        // The copy replaces a link at the target, never what the link leads
        // to (QSaveFile would write through it).
        if (lumatra_swir::serials::isLink(QFileInfo(target)) &&
            !lumatra_swir::serials::removeLink(target)) {
            copyFailure = QStringLiteral("Cannot replace the link %1").arg(target);
            return;
        }
        // Unbuffered: a write that a full volume refuses fails here, not in a
        // commit() that would rename the short copy into place (Qt 6.4).
        if (!archive.open(QIODevice::ReadOnly) ||
            !copy.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            copyFailure =
                QStringLiteral("Cannot copy the archive to %1: %2")
                    .arg(target, copy.isOpen() ? archive.errorString() : copy.errorString());
            return;
        }
        while (!archive.atEnd() && !copyFailure) {
            const QByteArray block = archive.read(1024 * 1024);
            if (!lumatra_swir::core::writeAll(copy, block))
                copyFailure = QStringLiteral("Cannot write %1: %2").arg(target, copy.errorString());
        }
    };
    const auto outcome = downloadSerial(remote, serial);
    if (const QString *failure = std::get_if<QString>(&outcome)) {
        // The scratch folder is gone by the time the user reads this.
        // The share client names it as joined with the platform's separator.
        const QString scratchArchive = lumatra_swir::core::joinPath(
            remote.outdir, {QString::number(serial) + QLatin1String(".zip")});
        return QString(*failure).replace(scratchArchive,
                                         QStringLiteral("the share's %1.zip").arg(serial));
    }
    if (copyFailure)
        return copyFailure;
    if (!copy.commit())
        return QStringLiteral("Cannot write %1: %2").arg(target, copy.errorString());
    return std::nullopt;
}

} // namespace

void fetch(const QList<quint64> &serials, const QString &folder)
{
    if (!QDir().mkpath(folder))
        throw CommandError(CommandError::Kind::FileSystem,
                           QStringLiteral("Cannot create the folder %1").arg(folder));
    // In the system's temporary folder, removed at the end with whatever the
    // checks unpacked: a run killed midway leaves its remains there, not on
    // the user's stick. The archives reach DIR as copies, so the two may lie
    // on different volumes.
    QTemporaryDir scratch(QDir::temp().filePath(QStringLiteral("lumatra-fetch-XXXXXX")));
    if (!scratch.isValid())
        throw CommandError(
            CommandError::Kind::FileSystem,
            QStringLiteral("Cannot create a folder in %1: %2")
                .arg(QDir::toNativeSeparators(QDir::tempPath()), scratch.errorString()));
    lumatra_swir::serials::Remote remote(scratch.path());
    LUMATRA_INFO(QStringLiteral("fetch ...: ") + lumatra_swir::core::render::list(serials));

    QList<quint64> offered;
    try {
        offered = shareListing(remote);
    } catch (const CommandError &) {
        for (const quint64 serial : serials)
            output::say(QString::number(serial) +
                        QStringLiteral(" not fetched: the share could not be listed"));
        throw;
    }

    QList<quint64> fails;
    for (const quint64 serial : serials) {
        const QString number = QString::number(serial);
        const QString target = QDir(folder).filePath(number + QLatin1String(".zip"));
        const std::optional<QString> failure =
            offered.contains(serial) ? fetchOne(remote, serial, target)
                                     : QStringLiteral("no correction data on the share");
        if (failure) {
            LUMATRA_WARNING(QStringLiteral("Fetch <") + number + QStringLiteral("> failed: ") +
                            *failure);
            fails.append(serial);
            output::say(number + QStringLiteral(" not fetched: ") + *failure);
            continue;
        }
        LUMATRA_INFO(QStringLiteral("fetched: ") + target);
        output::say(number + QStringLiteral(" fetched: ") + QDir::toNativeSeparators(target));
    }
    if (!fails.isEmpty())
        throw CommandError(CommandError::Kind::Network,
                           QStringLiteral("%1 of %2 serial numbers not fetched: %3")
                               .arg(fails.size())
                               .arg(serials.size())
                               .arg(lumatra_swir::core::render::list(fails)));
}
