/*
 * Helpers that create, read, list, date and remove real files for the tests. Failures come back as
 * values, a false or the missingContent marker, and not as exceptions, so the calling test decides
 * what they mean.
 */
#include "support/testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <string>
#include <system_error>

namespace lumatra_swir::testsupport {

const QByteArray missingContent = QByteArrayLiteral("<missing>");

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : missingContent;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

QStringList tree(const QString &root)
{
    QStringList paths;
#ifdef Q_OS_WIN
    // Qt's listing on Windows takes names through QString::fromWCharArray,
    // which drops a leading U+FEFF as a byte order mark, so a name that
    // starts with one would be listed wrong. The wide-character API has it.
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path base(root.toStdWString());
    for (fs::recursive_directory_iterator it(base, error), end; !error && it != end;
         it.increment(error)) {
        // The generic form puts "/" between components, as the other branch does. wchar_t has 16
        // bits on Windows, so its units can be taken over as QChars.
        const std::wstring relative = it->path().lexically_relative(base).generic_wstring();
        paths.append(QString(reinterpret_cast<const QChar *>(relative.data()),
                             static_cast<qsizetype>(relative.size())));
    }
#else
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(QDir(root).relativeFilePath(it.next()));
#endif
    // Folder listings come in no fixed order; sorting makes two trees comparable.
    paths.sort();
    return paths;
}

bool clearFolder(const QString &path)
{
    const QDir dir(path);
    bool cleared = true;
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString &entry : entries) {
        const QString full = dir.filePath(entry);
        const QFileInfo info(full);
        // A link to a folder is removed as a link, so nothing outside the folder is deleted
        // through it.
        const bool removed = info.isDir() && !info.isSymLink() ? QDir(full).removeRecursively()
                                                               : QFile::remove(full);
        // A failure is remembered but does not stop the loop, so as much as possible goes.
        cleared = cleared && removed;
    }
    return cleared;
}

QByteArray patterned(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

bool publishedEarlier(const QString &path)
{
    QFile file(path);
    // Setting the time needs an open file, and ReadWrite opens it without truncating, so the
    // content stays.
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600),
                            QFileDevice::FileModificationTime);
}

} // namespace lumatra_swir::testsupport
