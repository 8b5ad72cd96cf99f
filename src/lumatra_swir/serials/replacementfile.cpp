/*
 * Builds a file's new content under a second name and swaps it in with one rename. The order is
 * open(), writes through file(), then commit(); leaving out commit() discards the content, since
 * the destructor calls cancel(). The name held by m_file is the shared state: while it is set
 * there is a new file to remove, and clearing it ends that duty.
 */
#include "lumatra_swir/serials/replacementfile.h"

#include "lumatra_swir/core/filesync.h"
#include "lumatra_swir/serials/fileoperations.h"

#include <QFileInfo>

namespace lumatra_swir::serials {

namespace {

QString resolved(const QString &target)
{
    const QFileInfo info(target);
    if (!info.isSymLink())
        return target;
    const QString real = info.canonicalFilePath();
    // A dangling link is replaced itself: there is no file to write through to.
    return real.isEmpty() ? target : real;
}

} // namespace

// m_target is declared before m_file, so the new name is built from the resolved path and lies in
// the real file's folder, not the link's.
ReplacementFile::ReplacementFile(const QString &target)
    : m_target(resolved(target)), m_file(newFilePath(m_target))
{}

ReplacementFile::~ReplacementFile()
{
    cancel();
}

QString ReplacementFile::newFilePath(const QString &target)
{
    return target + QLatin1String(".lumatra-new");
}

void ReplacementFile::removeLeftover(const QString &target)
{
    const QString path = newFilePath(resolved(target));
    const QFileInfo left(path);
    if (left.exists() || left.isSymLink())
        removeFile(path);
}

bool ReplacementFile::open()
{
    removeLeftover(m_target);
    // Looks again because removeLeftover() reports nothing; isSymLink() also finds a dangling
    // link, for which exists() is false.
    const QFileInfo left(m_file.fileName());
    if (left.exists() || left.isSymLink()) {
        m_error = QStringLiteral("cannot remove the earlier %1").arg(m_file.fileName());
        return false;
    }
    // NewOnly: O_EXCL, which never follows a link that appears meanwhile.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        m_error = m_file.errorString();
        return false;
    }
    // Zero when there is no target yet; the new file then keeps the mode it was created with.
    const QFileDevice::Permissions mode = QFile::permissions(m_target);
    if (mode)
        m_file.setPermissions(mode);
    return true;
}

bool ReplacementFile::commit(WhenHeld whenHeld)
{
    if (!m_file.isOpen()) {
        m_error = QStringLiteral("not open");
        return false;
    }
    if (m_file.error() != QFileDevice::NoError || !core::syncToDisk(m_file)) {
        m_error = m_file.errorString();
        cancel();
        return false;
    }
    // Closing can fail as well, so the error is read once more while the target is still
    // untouched.
    m_file.close();
    if (m_file.error() != QFileDevice::NoError) {
        m_error = m_file.errorString();
        cancel();
        return false;
    }
    if (const std::error_code error = renameOver(m_file.fileName(), m_target, whenHeld)) {
        m_error = errorText(error);
        m_renameRefused = true;
        cancel();
        return false;
    }
    core::syncFolder(QFileInfo(m_target).absolutePath());
    // With the name cleared, the destructor's cancel() returns at once.
    m_file.setFileName(QString());
    return true;
}

void ReplacementFile::cancel()
{
    if (m_file.fileName().isEmpty())
        return;
    m_file.close();
    removeFile(m_file.fileName());
    m_file.setFileName(QString());
}

} // namespace lumatra_swir::serials
