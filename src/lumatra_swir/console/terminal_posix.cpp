/*
 * Implements the terminal functions with POSIX descriptor calls for queries and C and C++ standard
 * streams for text.
 */
#include "lumatra_swir/console/terminal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace lumatra_swir::console::terminal {

bool hasStandardOutput()
{
    // Reading the descriptor's flags fails when it is closed, and has no effect on it otherwise.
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
    // An unset TERM counts as capable; only "dumb" rules a terminal out.
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}

int standardErrorColumns()
{
    winsize size{};
    // Fails when standard error is a pipe or file, giving 0 for unknown.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

void write(Stream stream, QByteArrayView utf8)
{
    // Terminals, pipes and files all take UTF-8 here.
    std::FILE *const file = stream == Stream::Output ? stdout : stderr;
    std::fwrite(utf8.data(), 1, static_cast<std::size_t>(utf8.size()), file);
    // Flushed at once, so that text on the two streams keeps its order.
    std::fflush(file);
}

QString readLine()
{
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
}

} // namespace lumatra_swir::console::terminal
