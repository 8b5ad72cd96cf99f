/*
 * Asks the C runtime about standard output and the console API about standard error.
 */
#include "lumatra_swir/client/terminal.h"

#include <cstdio>
#include <io.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace lumatra_swir::client::terminal {

bool hasStandardOutput()
{
    // A program without console has no stream behind stdout (-2).
    return _fileno(stdout) >= 0;
}

bool standardOutputIsTerminal()
{
    const int fd = _fileno(stdout);
    // The descriptor is tested first, since _isatty must not get a negative one.
    return fd >= 0 && _isatty(fd) != 0;
}

bool standardErrorTakesCursorMoves()
{
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    DWORD mode = 0;
    // Fails when standard error is redirected to a file or pipe.
    if (!GetConsoleMode(handle, &mode))
        return false;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)
        return true;
    // Adds the flag to the current mode, keeping the other bits.
    return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int standardErrorColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return 0;
    // Both edges are inclusive: 0 to 119 is 120 columns.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

} // namespace lumatra_swir::client::terminal
