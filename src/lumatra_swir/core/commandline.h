#pragma once

#include <QStringList>

namespace lumatra_swir::core {

// The program's arguments, its path first, as main received them in `argv`.
// On Windows they come from the wide command line instead: `argv` holds them
// in the ANSI code page, which loses every character outside it ("Ω", "日本").
// Each platform has its own implementation file (commandline_posix.cpp,
// commandline_windows.cpp).
QStringList commandLineArguments(int argc, char *argv[]);

} // namespace lumatra_swir::core
