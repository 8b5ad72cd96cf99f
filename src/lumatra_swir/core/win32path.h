#pragma once

// Windows only.

#include <QString>

#include <string>

namespace lumatra_swir::core {

// `path` for a Win32 call: native separators, and for an absolute path too
// long for the classic limit the "\\?\" (or "\\?\UNC\") prefix, which lifts
// the limit even where long paths are not enabled for the machine. A
// prefixed path is taken literally by the system, so it is cleaned first
// ("." and ".." resolved, no doubled separators).
std::wstring win32Path(const QString &path);

} // namespace lumatra_swir::core
