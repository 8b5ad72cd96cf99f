#pragma once

#include <QString>

#include <filesystem>
#include <system_error>

namespace lumatra_swir::serials {

// `path` as the system's own path type (UTF-16 on Windows, the local 8-bit
// encoding elsewhere).
std::filesystem::path nativePath(const QString &path);

// A rename that replaces an existing file: rename(2) on POSIX, and on Windows
// MoveFileExW with MOVEFILE_REPLACE_EXISTING (QFile::rename refuses to
// replace). Neither follows a link at either end.
std::error_code renameOver(const QString &from, const QString &to);

// The system's text for `error`, for a message.
QString errorText(const std::error_code &error);

} // namespace lumatra_swir::serials
