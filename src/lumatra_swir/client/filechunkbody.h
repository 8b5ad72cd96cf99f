#pragma once

#include "lumatra_swir/http/bodysource.h"

#include <QFile>
#include <QString>

namespace lumatra_swir::client {

// One chunk of an upload, read from the open file at its current position
// while the request goes out. A file that cannot be read or has become
// shorter than it was when the upload began throws IOError naming it. The
// file must outlive the body.
class FileChunkBody : public http::BodySource
{
public:
    // `offset` is where the chunk begins, `fileSize` the file's size when the
    // upload began (both for the message of a file that became shorter).
    FileChunkBody(QFile &file, const QString &path, qint64 offset, qint64 length, qint64 fileSize);

    qint64 size() const override;
    qint64 read(char *into, qint64 count) override;
    bool repeatable() const override { return true; }
    bool rewind() override;

private:
    QFile &m_file;
    QString m_path;
    qint64 m_offset;
    qint64 m_length;
    qint64 m_fileSize;
    qint64 m_read = 0;
};

} // namespace lumatra_swir::client
