/*
 * Asks the standard descriptors anew on each call, so a changed terminal width is seen the next
 * time.
 */
#include "lumatra_swir/client/terminal.h"

#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace lumatra_swir::client::terminal {

bool hasStandardOutput()
{
    // F_GETFD fails on a closed descriptor and changes nothing on an open one.
    return ::fcntl(STDOUT_FILENO, F_GETFD) != -1;
}

bool standardOutputIsTerminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

bool standardErrorTakesCursorMoves()
{
    if (::isatty(STDERR_FILENO) != 1)
        return false;
    const char *term = std::getenv("TERM");
    // An unset TERM counts as capable.
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}

int standardErrorColumns()
{
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

} // namespace lumatra_swir::client::terminal
