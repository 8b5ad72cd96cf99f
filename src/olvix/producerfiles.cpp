/*
 * Turns a search path into the producer files to load: the path is split at the platform's
 * separator, each folder is listed for *.cti files, and a folder that cannot be read is reported
 * instead of ending the search.
 */
#include "olvix/producerfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace olvix {

QString producerPathVariable()
{
    return sizeof(void *) == 8 ? QStringLiteral("GENICAM_GENTL64_PATH")
                               : QStringLiteral("GENICAM_GENTL32_PATH");
}

ProducerFiles producerFiles(const QString &searchPath)
{
#ifdef Q_OS_WIN
    constexpr QChar separator = u';';
#else
    constexpr QChar separator = u':';
#endif
    ProducerFiles found;
    QSet<QString> seen;
    for (const QString &folder : searchPath.split(separator, Qt::SkipEmptyParts)) {
        const QDir dir(folder);
        if (!dir.exists() || !dir.isReadable()) {
            found.unreadableFolders.append(QDir::toNativeSeparators(folder));
            continue;
        }
        // Name filters ignore case: a driver may install "Producer.CTI".
        const QFileInfoList entries =
            dir.entryInfoList({QStringLiteral("*.cti")}, QDir::Files | QDir::Readable, QDir::Name);
        for (const QFileInfo &entry : entries) {
            // The canonical path resolves symbolic links, so a link and its target count as one
            // file. The list keeps the path by which the file was reached first.
            const QString canonical = entry.canonicalFilePath();
            if (seen.contains(canonical))
                continue;
            seen.insert(canonical);
            found.files.append(QDir::toNativeSeparators(entry.absoluteFilePath()));
        }
    }
    return found;
}

} // namespace olvix
