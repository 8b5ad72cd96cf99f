#pragma once

#include <QFile>
#include <QString>

#include <system_error>

namespace lumatra_swir::serials {

// Renames and removals of files that another program may hold for a moment
// (core/heldfilewait.h): on Windows they are tried again for a few seconds;
// elsewhere nothing holds a file that way and they fail at once.
enum class WhenHeld
{
    Wait,      // try again for core::heldFileWaitMs
    FailAtOnce // the caller has another way
};

// A rename that replaces an existing file (rename(2); MoveFileExW with
// MOVEFILE_REPLACE_EXISTING, as QFile::rename refuses to replace). Neither
// follows a link at either end. A missing `from` is
// std::errc::no_such_file_or_directory on every system.
std::error_code renameOver(const QString &from, const QString &to,
                           WhenHeld whenHeld = WhenHeld::Wait);

// Removes the file or link `path` (never a folder). A missing one is
// std::errc::no_such_file_or_directory.
std::error_code removeFile(const QString &path);

// QFile::open(mode), tried again for core::heldFileWaitMs on Windows while it
// fails on a file that is there (Qt's error does not tell a sharing
// violation from other refusals).
bool openWaitingWhileHeld(QFile &file, QIODevice::OpenMode mode);

// The system's own text for `error`, for a message: on Windows that of the
// Windows error code, never the C library's nearest errno text.
QString errorText(const std::error_code &error);

} // namespace lumatra_swir::serials
