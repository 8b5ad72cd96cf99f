/*
 * Keeps a copy of a text while its target is rewritten, and afterwards tells from the two files
 * whether that rewrite was cut off. The order is write(), the rewrite of the target, then
 * remove(); recover() belongs before the next write(), which would replace a journal still needed.
 * No member records a pending rewrite: something existing at the journal's path is the only sign
 * of one.
 */
#include "lumatra_swir/serials/rewritejournal.h"

#include "lumatra_swir/core/logger.h"
#include "lumatra_swir/core/writeall.h"
#include "lumatra_swir/serials/errors.h"
#include "lumatra_swir/serials/fileoperations.h"
#include "lumatra_swir/serials/filereplace.h"
#include "lumatra_swir/serials/ownpermissions.h"
#include "lumatra_swir/serials/regularfile.h"
#include "lumatra_swir/serials/replacementfile.h"

#include <QFile>
#include <QFileInfo>

#include <utility>

namespace lumatra_swir::serials {

namespace {

// The first line; a later layout gets another, so that a journal is never
// misread by a program of another version.
constexpr QByteArrayView marker = "lumatra-swir in-place rewrite 1\n";

bool existsAt(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

RewriteJournal::RewriteJournal(QString target, QString path, qint64 limit)
    : m_target(std::move(target)), m_path(std::move(path)), m_limit(limit)
{}

void RewriteJournal::write(const QByteArray &text) const
{
    ReplacementFile file(m_path);
    // Throws, so nothing after a call to it runs; the destructor of `file` then removes the
    // unfinished journal.
    const auto fail = [&] {
        throw ParameterFileError((m_path + QLatin1String(": cannot keep the text of ") + m_target +
                                  QLatin1String(" before rewriting it: ") + file.errorString())
                                     .toStdString());
    };
    if (!file.open())
        fail();
    // Whoever may read the file may read its journal, nobody else: best
    // effort, as for the journal of the key.
    takeOverOwner(m_target, file.file().handle());
    // The owner's read and write bits are added so that a read-only target still gives a journal
    // its owner can read back.
    file.file().setPermissions(QFile::permissions(m_target) | QFileDevice::ReadOwner |
                               QFileDevice::WriteOwner);
    if (!core::writeAll(file.file(), marker) || !core::writeAll(file.file(), text) ||
        !file.commit())
        fail();
}

void RewriteJournal::remove() const
{
    // An error counts only if something is still at the path: removing a journal that is already
    // gone succeeds.
    const std::error_code error = removeFile(m_path);
    if (!error || !existsAt(m_path))
        return;
    throw ParameterFileError(
        (m_path + QLatin1String(": cannot remove: ") + errorText(error)).toStdString());
}

bool RewriteJournal::recover() const
{
    if (!existsAt(m_path))
        return false;
    // The marker's size is added so that a text of exactly m_limit bytes still fits.
    const RegularFile journal = readRegularFile(m_path, m_limit + marker.size());
    if (!journal.content.startsWith(marker))
        throw ParameterFileError(
            (m_path + QLatin1String(": not a text this program kept; it may hold what ") +
             m_target + QLatin1String(" must get back: check that file by hand, then delete ") +
             m_path)
                .toStdString());
    const QByteArray text = journal.content.sliced(marker.size());
    const QByteArray found = readRegularFile(m_target, m_limit).content;
    // For a text "abcdef", a target holding "" or "abc" is cut short; "abX" or the whole "abcdef"
    // is not.
    const bool cutShort = found.size() < text.size() && text.startsWith(found);
    if (cutShort) {
        LUMATRA_WARNING(m_target + QLatin1String(": completing an interrupted rewrite, from ") +
                        m_path);
        writeFileReplacing(m_target, text);
    }
    // Comes after the write: if that throws, the journal survives for another try.
    remove();
    return cutShort;
}

} // namespace lumatra_swir::serials
