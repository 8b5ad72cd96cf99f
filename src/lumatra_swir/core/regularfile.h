#pragma once

#include "lumatra_swir/error/error.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>
#include <stdexcept>

namespace lumatra_swir::core {

// What tells one state of a local file from another: its size, its
// modification time and which file it is (device and inode, or volume and
// file index), so that a file written to, or replaced by another under its
// name, shows as changed.
struct FileStamp
{
    qint64 size = 0;
    qint64 modifiedNs = 0; // since 1970-01-01 UTC
    QByteArray identity;

    bool operator==(const FileStamp &other) const = default;
};

// Why openRegularFile() refused a path; each module turns it into its own
// error.
class RegularFileError : public lumatra_swir::Error
{
public:
    enum class Refusal
    {
        NotRegular, // a folder, FIFO, socket or device
        Unreadable, // cannot be opened for reading; `reason` says why
    };

    RegularFileError(Refusal refusal, const QString &path, const QString &reason);

    Refusal refusal;
    QString path;
    QString reason;
};

// The platform's part of reading a local file that others may write meanwhile
// (a file to upload, the SDK's parameter file). Each platform has its own
// implementation file (regularfile_posix.cpp, regularfile_windows.cpp).

// Opens `path` for reading into `file`, which must be closed. Throws
// RegularFileError for anything that is not a regular file (without
// waiting: a FIFO opened plainly would wait for a writer forever; a link is
// followed to what it names) and when it cannot be opened. On Windows the
// file may be removed or renamed while it is open, as on POSIX systems.
void openRegularFile(QFile &file, const QString &path);

// The stamp of the open `file`, or nothing when it cannot be read.
std::optional<FileStamp> stampOf(const QFile &file);

// The stamp of what `path` names now (following links), or nothing when
// nothing is there.
std::optional<FileStamp> stampOf(const QString &path);

} // namespace lumatra_swir::core
