/*
 * Builds the lock, journal and rewrite paths of a parameter file by adding three suffixes to one
 * base, the file's own path or a per-user one. Only paths are computed; nothing is created on
 * disk.
 */
#include "lumatra_swir/serials/guardplace.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace lumatra_swir::serials {

namespace {

GuardPlace named(const QString &base)
{
    return GuardPlace{base + QLatin1String(".lumatra-lock"),
                      base + QLatin1String(".lumatra-journal"),
                      base + QLatin1String(".lumatra-rewrite")};
}

} // namespace

GuardPlace GuardPlace::besideFile(const QString &parameterFile)
{
    return named(parameterFile);
}

std::optional<GuardPlace> GuardPlace::ofThisUser(const QString &parameterFile)
{
    const QString local = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (local.isEmpty())
        return std::nullopt;
    const QFileInfo file(parameterFile);
    QString path = file.canonicalFilePath();
    // The canonical path is empty for a file that does not exist; without this, missing files of
    // one name would share a digest.
    if (path.isEmpty())
        path = file.absoluteFilePath();
#ifdef Q_OS_WIN
    // One file, however the data directory's name is spelled.
    path = path.toCaseFolded();
#endif
    // 16 hex digits keep 64 bits of the hash, enough to tell equal file names in different folders
    // apart.
    const QByteArray digest =
        QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return named(QDir(local).filePath(QStringLiteral("lumatra-swir/") + file.fileName() +
                                      QLatin1Char('-') + QString::fromLatin1(digest)));
}

QString GuardPlace::folder() const
{
    // All three paths share this folder; takeLock() creates the per-user one before locking there.
    return QFileInfo(lock).absolutePath();
}

} // namespace lumatra_swir::serials
