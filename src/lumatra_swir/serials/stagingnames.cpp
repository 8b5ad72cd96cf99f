/*
 * Makes and recognises the names of staged and set-aside files, and deletes the ones a stopped
 * installation left. Making and recognising share one prefix and one character set, so the
 * clean-up finds every name made here. Nothing is remembered between calls: whether a new name is
 * free shows only when StagedFile creates the file.
 */
#include "lumatra_swir/serials/stagingnames.h"

#include "lumatra_swir/serials/fileoperations.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace lumatra_swir::serials {

namespace {

constexpr qsizetype suffixLength = 6;
constexpr QStringView suffixCharacters =
    u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr QStringView setAsideEnding = u".old";

QString prefix(quint64 serial)
{
    // The hyphen after the number keeps serials apart: a name of serial 12 does not start with the
    // prefix of serial 1.
    return QStringLiteral(".lumatra-%1-").arg(serial);
}

} // namespace

QString newStagingName(quint64 serial)
{
    QString name = prefix(serial);
    QRandomGenerator *random = QRandomGenerator::global();
    for (qsizetype i = 0; i < suffixLength; ++i)
        name.append(suffixCharacters.at(random->bounded(suffixCharacters.size())));
    return name;
}

QStringView stagingSuffix(const QString &stagingName)
{
    // Needs a name without ".old": "Ab3xY9.old" would give "Y9.old".
    return QStringView(stagingName).right(suffixLength);
}

QString stagingName(quint64 serial, QStringView suffix)
{
    return prefix(serial).append(suffix);
}

QString setAsideName(const QString &stagingPath)
{
    return stagingPath + setAsideEnding.toString();
}

bool isStagingName(const QString &name, quint64 serial)
{
    const QString start = prefix(serial);
    if (!name.startsWith(start))
        return false;
    QStringView rest = QStringView(name).mid(start.size());
    if (rest.endsWith(setAsideEnding))
        rest.chop(setAsideEnding.size());
    // For serial 7, ".lumatra-7-Ab3xY9.old" leaves the six characters "Ab3xY9"; the record
    // ".lumatra-7-moves" leaves five, so the clean-up does not take it.
    if (rest.size() != suffixLength)
        return false;
    for (const QChar c : rest) {
        if (!suffixCharacters.contains(c))
            return false;
    }
    return true;
}

void removeStagingLeftovers(const QString &folder, quint64 serial)
{
    // No name filter: Qt matches those with regular expressions, which must
    // not run on a task's thread (see docs/windows.md).
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    // Subfolders are not entered: unzip calls this for each folder.
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (!isStagingName(info.fileName(), serial) || !info.isFile() || info.isSymLink() ||
            info.isJunction())
            continue;
        // A file set aside may have been read-only (Windows refuses to delete
        // those).
        if (removeFile(info.filePath())) {
            QFile::setPermissions(info.filePath(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            removeFile(info.filePath());
        }
    }
}

} // namespace lumatra_swir::serials
