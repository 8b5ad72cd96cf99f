/*
 * Opens and stamps a local file in the constructor, then compares that first stamp with two later
 * ones in closeAndCheck(). The caller reads through file() in between and calls closeAndCheck()
 * after its last read, since that closes the file. A failure to open or stamp is thrown from the
 * constructor.
 */
#include "lumatra_swir/client/uploadsource.h"

#include "lumatra_swir/client/errors.h"

#include <QDateTime>

namespace lumatra_swir::client {

namespace {

using core::FileStamp;
using core::stampOf;

QString described(const FileStamp &stamp)
{
    // Nanoseconds to milliseconds: 1,500,000,000 becomes 1500, so stamps less than a millisecond
    // apart can print alike.
    const QDateTime modified = QDateTime::fromMSecsSinceEpoch(stamp.modifiedNs / 1000000);
    return QStringLiteral("%1 bytes, modified %2")
        .arg(stamp.size)
        .arg(modified.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
}

} // namespace

UploadSource::UploadSource(const QString &path) : m_path(path)
{
    try {
        core::openRegularFile(m_file, path);
    } catch (const core::RegularFileError &error) {
        if (error.refusal == core::RegularFileError::Refusal::NotRegular)
            throw NotRegularFileError(QStringLiteral("%1 is not a regular file").arg(path));
        throw UnreadableFileError(path, error.reason);
    }
    const std::optional<FileStamp> stamp = stampOf(m_file);
    if (!stamp)
        throw UnreadableFileError(path, QStringLiteral("its state cannot be read"));
    m_opened = *stamp;
}

void UploadSource::closeAndCheck()
{
    // The open file shows writes to it; its path shows a removal or a file
    // put in its place (as editors save).
    const std::optional<FileStamp> open = stampOf(m_file);
    // The first stamp needs the handle still open. Both results are judged only after the close,
    // so the file is closed whichever error is thrown.
    m_file.close();
    const std::optional<FileStamp> named = stampOf(m_path);
    if (!open)
        throw IOError(QStringLiteral("Cannot read %1").arg(m_path));
    if (!named)
        throw IOError(QStringLiteral("%1 was removed during its upload").arg(m_path));
    // Tested before the full comparison, so that a replacement gets its own message.
    if (named->identity != m_opened.identity)
        throw IOError(
            QStringLiteral("%1 was replaced by another file during its upload: upload it again")
                .arg(m_path));
    for (const FileStamp &now : {*open, *named}) {
        if (now != m_opened)
            throw IOError(QStringLiteral("%1 changed during its upload (%2 when it began, %3 "
                                         "after its last chunk): upload it again")
                              .arg(m_path, described(m_opened), described(now)));
    }
}

} // namespace lumatra_swir::client
