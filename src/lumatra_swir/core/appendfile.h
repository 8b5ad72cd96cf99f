#pragma once

#include <QString>

class QFile;

namespace lumatra_swir::core {

// Opens the existing file that `file` names, never creating it, so that
// every write lands at the file's end at the moment it is made, also while
// another process writes the same file: O_APPEND, on Windows a handle with
// append access only. Returns why not, or an empty string.
QString openForAppending(QFile &file);

// Empties a file opened by openForAppending() through that same open file,
// not through its name. Returns why not, or an empty string.
QString emptyAppendingFile(QFile &file);

} // namespace lumatra_swir::core
