#pragma once

#include "lumatra_swir/core/regularfile.h"

#include <QFile>
#include <QString>

namespace lumatra_swir::client {

// The local file that one upload sends: opened before the server is asked
// for anything, so that a file that cannot be read (or is no regular file)
// leaves nothing behind on the server; stamped when opened, so that a change
// while it is being sent can be told afterwards.
class UploadSource
{
public:
    // Throws NotRegularFileError or UnreadableFileError.
    explicit UploadSource(const QString &path);
    UploadSource(const UploadSource &) = delete;
    UploadSource &operator=(const UploadSource &) = delete;

    QFile &file() { return m_file; }
    // The size when it was opened: what the upload sends.
    qint64 size() const { return m_opened.size; }

    // Closes the file, then throws IOError when it, or what its path names
    // now, is not what it was when it was opened: the server then holds a mix
    // of old and new content, or an old one. (Closed first: on Windows a
    // file removed while it is open keeps its name until then.)
    void closeAndCheck();

private:
    QString m_path;
    QFile m_file;
    core::FileStamp m_opened;
};

} // namespace lumatra_swir::client
