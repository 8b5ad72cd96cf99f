#pragma once

// One attempt of each operation of fileoperations.h, per system.

#include <QString>

#include <system_error>

namespace lumatra_swir::serials {

std::error_code renameOnce(const QString &from, const QString &to);
std::error_code removeOnce(const QString &path);

// What a failed QFile::open of `path` counts as: on Windows a file that is
// there and cannot be opened may be held.
std::error_code openFailure(const QString &path);

// Whether `error` says that another program holds the file for now.
bool held(const std::error_code &error);

} // namespace lumatra_swir::serials
