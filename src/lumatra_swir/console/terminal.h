#pragma once

#include <QByteArrayView>
#include <QString>

// What the client needs to know about the process's console, and the one way
// its text reaches the standard streams. Each platform has its own
// implementation file (terminal_posix.cpp, terminal_windows.cpp).
namespace lumatra_swir::console::terminal {

enum class Stream
{
    Output,
    Error
};

// False for a process without standard output (a program without console).
bool hasStandardOutput();

// True when standard output is a terminal; false without standard output.
bool standardOutputIsTerminal();

// True when standard error is a terminal that takes cursor-movement sequences
// (switched on where the console needs it).
bool standardErrorTakesCursorMoves();

// The width of the terminal behind standard error, or 0 when unknown.
int standardErrorColumns();

// Writes the UTF-8 text `utf8` to `stream` and flushes it: to a Windows
// console as characters, whatever its code page; anywhere else (a pipe, a
// file, a POSIX terminal) as the UTF-8 bytes themselves. Whole characters
// only: `utf8` must not end inside one.
void write(Stream stream, QByteArrayView utf8);

// One line from standard input, without its line end: the characters typed
// into a Windows console, else the bytes read decoded as UTF-8.
QString readLine();

} // namespace lumatra_swir::console::terminal
