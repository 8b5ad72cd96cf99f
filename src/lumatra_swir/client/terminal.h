#pragma once

// What the client needs to know about the process's console. Each platform
// has its own implementation file (terminal_posix.cpp, terminal_windows.cpp).
namespace lumatra_swir::client::terminal {

// False for a process without standard output (a program without console).
bool hasStandardOutput();

// True when standard output is a terminal; false without standard output.
bool standardOutputIsTerminal();

// True when standard error is a terminal that takes cursor-movement sequences
// (switched on where the console needs it).
bool standardErrorTakesCursorMoves();

// The width of the terminal behind standard error, or 0 when unknown.
int standardErrorColumns();

} // namespace lumatra_swir::client::terminal
