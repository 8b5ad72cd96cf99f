#include "lumatra_swir/client/uploadsource.h"

#include "lumatra_swir/client/errors.h"

#include <QDateTime>

namespace lumatra_swir::client {

namespace {

using core::FileStamp;
using core::stampOf;

QString described(const FileStamp &stamp)
{
    const QDateTime modified = QDateTime::fromMSecsSinceEpoch(stamp.modifiedNs / 1000000);
    return QStringLiteral("%1 bytes, modified %2")
        .arg(stamp.size)
        .arg(modified.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
}

} // namespace

UploadSource::UploadSource(const QString &path) : _path(path)
{
    try {
        core::openRegularFile(_file, path);
    } catch (const core::RegularFileError &error) {
        if (error.kind == core::RegularFileError::Kind::NotRegular)
            throw NotRegularFileError(QStringLiteral("%1 is not a regular file").arg(path));
        throw UnreadableFileError(path, error.reason);
    }
    const std::optional<FileStamp> stamp = stampOf(_file);
    if (!stamp)
        throw UnreadableFileError(path, QStringLiteral("its state cannot be read"));
    _opened = *stamp;
}

void UploadSource::closeAndCheck()
{
    // The open file shows writes to it; its path shows a removal or a file
    // put in its place (as editors save).
    const std::optional<FileStamp> open = stampOf(_file);
    _file.close();
    const std::optional<FileStamp> named = stampOf(_path);
    if (!open)
        throw IOError(QStringLiteral("Cannot read %1").arg(_path));
    if (!named)
        throw IOError(QStringLiteral("%1 was removed during its upload").arg(_path));
    if (named->identity != _opened.identity)
        throw IOError(
            QStringLiteral("%1 was replaced by another file during its upload: upload it again")
                .arg(_path));
    for (const FileStamp &now : {*open, *named}) {
        if (now != _opened)
            throw IOError(QStringLiteral("%1 changed during its upload (%2 when it began, %3 "
                                         "after its last chunk): upload it again")
                              .arg(_path, described(_opened), described(now)));
    }
}

} // namespace lumatra_swir::client
