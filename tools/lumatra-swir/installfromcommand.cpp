#include "installfromcommand.h"

#include "commanderror.h"
#include "output.h"

#include "lumatra_swir/core/downloadresults.h"
#include "lumatra_swir/core/logger.h"
#include "lumatra_swir/core/render.h"
#include "lumatra_swir/core/sharedfolders.h"
#include "lumatra_swir/error/error.h"
#include "lumatra_swir/serials/errors.h"
#include "lumatra_swir/serials/remote.h"
#include "lumatra_swir/serials/seriallock.h"
#include "lumatra_swir/serials/unzip.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QTemporaryFile>

#include <exception>

namespace {

namespace serials = lumatra_swir::serials;

constexpr qint64 copyBlock = 1024 * 1024;

// ".lumatra-import-<serial>-" + QTemporaryFile's six letters + ".zip".
QString copyPrefix(quint64 serial)
{
    return QStringLiteral(".lumatra-import-%1-").arg(serial);
}

// Copies left behind by runs that were killed before they could remove them.
// Only a holder of the serial's lock writes one, so under the lock every copy
// found is such a leftover.
void removeLeftOverCopies(const QString &folder, quint64 serial)
{
    const QString prefix = copyPrefix(serial);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        if (name.size() == prefix.size() + 10 && name.startsWith(prefix) &&
            name.endsWith(QLatin1String(".zip")) && !it.fileInfo().isSymLink() &&
            !it.fileInfo().isJunction())
            QFile::remove(it.filePath());
    }
}

// unzip installs into the folder that holds the archive and deletes it
// afterwards, so the archive goes there first, as a copy: the user's file
// stays as it is, and a download's partial <serial>.zip there is not touched.
QStringList installArchive(const QString &folder, const LocalArchive &archive)
{
    const serials::SerialLock lock(archive.serial, folder);
    removeLeftOverCopies(folder, archive.serial);
    QFile source(archive.path);
    if (!source.open(QIODevice::ReadOnly))
        throw serials::Error(QStringLiteral("Cannot read %1: %2")
                                 .arg(archive.path, source.errorString())
                                 .toStdString());
    // The copy is written in a scope of its own: on Windows QTemporaryFile
    // keeps its handle until it is destroyed, even after close(), and an
    // open file can be neither unpacked in place nor deleted. A failed copy
    // is removed by the temporary file itself, a finished one by the guard
    // below unless the installation took it.
    // The copy must fit before a byte of it is written: a huge or sparse
    // file would otherwise fill the data volume first.
    const QStorageInfo volume(folder);
    if (volume.isValid() && volume.bytesAvailable() >= 0 && source.size() > volume.bytesAvailable())
        throw serials::Error(QStringLiteral("Not enough space in %1 for %2: it needs %3 bytes, "
                                            "%4 are free")
                                 .arg(folder, archive.path)
                                 .arg(source.size())
                                 .arg(volume.bytesAvailable())
                                 .toStdString());
    QString copyPath;
    {
        QTemporaryFile copy(
            QDir(folder).filePath(copyPrefix(archive.serial) + QStringLiteral("XXXXXX.zip")));
        if (!copy.open())
            throw serials::Error(QStringLiteral("Cannot create a file in %1: %2")
                                     .arg(folder, copy.errorString())
                                     .toStdString());
        while (!source.atEnd()) {
            const QByteArray block = source.read(copyBlock);
            if (block.isEmpty() && source.error() != QFileDevice::NoError)
                throw serials::Error(QStringLiteral("Cannot read %1: %2")
                                         .arg(archive.path, source.errorString())
                                         .toStdString());
            if (copy.write(block) != block.size())
                throw serials::Error(QStringLiteral("Cannot write %1: %2")
                                         .arg(copy.fileName(), copy.errorString())
                                         .toStdString());
        }
        // The last block may still wait in the buffer: a volume that refuses
        // it must fail the copy here.
        if (!copy.flush())
            throw serials::Error(QStringLiteral("Cannot write %1: %2")
                                     .arg(copy.fileName(), copy.errorString())
                                     .toStdString());
        copy.setAutoRemove(false);
        copyPath = copy.fileName();
    }
    const auto removeCopy = qScopeGuard([&copyPath] { QFile::remove(copyPath); });
    try {
        const lumatra_swir::core::DownloadResults result = serials::unzip(copyPath, archive.serial);
        return result.entries().isEmpty() ? QStringList() : result.entries().constFirst().second;
    } catch (const serials::Error &error) {
        // The user knows the archive by its own name, not the copy's.
        throw serials::Error(
            lumatra_swir::shownText(error).replace(copyPath, archive.path).toStdString());
    }
}

} // namespace

void installFrom(const QList<LocalArchive> &archives)
{
    const QString folder = serials::defaultOutputDirectory();
    if (const QString failure = lumatra_swir::core::createSharedFolders(folder); !failure.isEmpty())
        throw CommandError(CommandError::Kind::FileSystem,
                           QStringLiteral("Cannot create the folder %1").arg(failure));
    QList<quint64> fails;
    for (const LocalArchive &archive : archives) {
        const QString serial = QString::number(archive.serial);
        LUMATRA_INFO(QStringLiteral("install from ") + archive.path);
        try {
            const QStringList names = installArchive(folder, archive);
            LUMATRA_INFO(QStringLiteral("installed: ") +
                         lumatra_swir::core::render::map({archive.serial, names}));
            output::say(serial + QStringLiteral(" installed: ") + names.join(QStringLiteral(", ")));
        } catch (const std::exception &error) {
            const QString reason = lumatra_swir::shownText(error);
            LUMATRA_ERROR(reason);
            fails.append(archive.serial);
            output::say(serial + QStringLiteral(" not installed: ") + reason);
        }
    }
    if (!fails.isEmpty())
        throw CommandError(CommandError::Kind::Input,
                           QStringLiteral("%1 of %2 archives not installed: %3")
                               .arg(fails.size())
                               .arg(archives.size())
                               .arg(lumatra_swir::core::render::list(fails)));
}
