/*
 * Prints the prompt, then reads one line from std::cin while a scoped EchoOff keeps the terminal's
 * ECHO flag cleared; a pipe or file on standard input is read the same way, without touching
 * terminal settings.
 */
#include "passwordprompt.h"

#include <cstdio>
#include <iostream>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace {

// Switches the terminal's echo off for its lifetime.
class EchoOff
{
public:
    EchoOff()
    {
        if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &_saved) != 0)
            return;
        termios quiet = _saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also drops input that was typed but not yet read, so this must happen before
        // the read.
        _active = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff()
    {
        if (!_active)
            return;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &_saved);
        // The Enter key was not echoed either.
        std::fputs("\n", stderr);
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    termios _saved{};
    bool _active = false;
};

} // namespace

QString readPasswordWithoutEcho(const QString &prompt)
{
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    std::string line;
    {
        // Ends with the inner block, so echo is back before the line is converted.
        const EchoOff echoOff;
        std::getline(std::cin, line);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size()));
}
