/*
 * Turns command-line paths into pairs of serial and path, in the order given. A folder expands to
 * its matching archives, while a file must match by its own name. The first bad path throws, so
 * the caller gets the whole list or nothing.
 */
#include "localarchives.h"

#include "invocation.h"

#include "lumatra_swir/formats/serialnumber.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

namespace {

std::optional<quint64> serialOfArchiveName(const QString &fileName)
{
    const QLatin1String suffix(".zip");
    if (!fileName.endsWith(suffix, Qt::CaseInsensitive))
        return std::nullopt;
    // The suffix matches in either case, so "12.ZIP" hands "12" to parseSerial.
    return lumatra_swir::formats::parseSerial(QStringView(fileName).chopped(suffix.size()));
}

} // namespace

// Repeats are kept: a serial found under two paths appears twice.
QList<LocalArchive> localArchives(const QStringList &paths)
{
    QList<LocalArchive> archives;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (info.isDir()) {
            const QFileInfoList files =
                QDir(path).entryInfoList({QStringLiteral("*.zip")}, QDir::Files, QDir::Name);
            // Archives from earlier paths must not hide a folder that adds none.
            const qsizetype before = archives.size();
            for (const QFileInfo &file : files) {
                // Other zip files here are skipped silently; one named directly is an error.
                if (const std::optional<quint64> serial = serialOfArchiveName(file.fileName()))
                    archives.append({*serial, file.filePath()});
            }
            if (archives.size() == before)
                throw Invocation::UsageError(
                    QStringLiteral("no <serial>.zip archive in the folder %1").arg(path));
            continue;
        }
        const std::optional<quint64> serial = serialOfArchiveName(info.fileName());
        if (!info.isFile() || !serial)
            throw Invocation::UsageError(
                QStringLiteral("%1 is neither a <serial>.zip archive nor a folder of them")
                    .arg(path));
        archives.append({*serial, path});
    }
    return archives;
}
