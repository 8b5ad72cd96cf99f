/*
 * Reports what a folder upload passes over and counts left-out files and folders separately. The
 * counters only go up, so throwIfAny belongs after the last report; called earlier, it would miss
 * what comes later.
 */
#include "lumatra_swir/client/leftoutfiles.h"

#include "lumatra_swir/client/errors.h"
#include "lumatra_swir/console/console.h"

#include <QStringList>

namespace lumatra_swir::client {

namespace {

QString counted(int count, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

} // namespace

LeftOutFiles::LeftOutFiles(console::Console &console) : m_console(console) {}

void LeftOutFiles::skipped(const QString &path)
{
    // Raises no counter: an upload that met only such entries still passes throwIfAny.
    m_console.printLine(QStringLiteral("Skipped %1: not a regular file").arg(path));
}

void LeftOutFiles::fileLeftOut(const QString &path, const QString &reason)
{
    ++m_files;
    m_console.printLine(QStringLiteral("Left out %1: %2").arg(path, reason));
}

void LeftOutFiles::folderLeftOut(const QString &path, const QString &reason)
{
    ++m_folders;
    m_console.printLine(
        QStringLiteral("Left out the folder %1: it cannot be read (%2)").arg(path, reason));
}

void LeftOutFiles::throwIfAny() const
{
    // 2 files and 1 folder give "2 files and 1 folder"; a zero count adds no part, so two zeros
    // throw nothing.
    QStringList parts;
    if (m_files > 0)
        parts.append(counted(m_files, "file", "files"));
    if (m_folders > 0)
        parts.append(counted(m_folders, "folder", "folders"));
    if (!parts.isEmpty())
        throw IOError(QStringLiteral("Not everything was uploaded: %1 left out (listed above)")
                          .arg(parts.join(QLatin1String(" and "))));
}

} // namespace lumatra_swir::client
