/*
 * Prints the prompt, then reads one line from std::cin while a scoped EchoOff keeps
 * ENABLE_ECHO_INPUT cleared in the console mode.
 */
#include "passwordprompt.h"

#include <cstdio>
#include <iostream>
#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// Switches the console's echo off for its lifetime.
class EchoOff
{
public:
    EchoOff() : _input(GetStdHandle(STD_INPUT_HANDLE))
    {
        // GetConsoleMode fails when standard input is a pipe or file; _active then stays false and
        // the destructor changes nothing.
        if (_input == nullptr || _input == INVALID_HANDLE_VALUE || !GetConsoleMode(_input, &_saved))
            return;
        _active = SetConsoleMode(_input, _saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
    }
    ~EchoOff()
    {
        if (!_active)
            return;
        SetConsoleMode(_input, _saved);
        std::fputs("\n", stderr);
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    HANDLE _input;
    DWORD _saved = 0;
    bool _active = false;
};

} // namespace

QString readPasswordWithoutEcho(const QString &prompt)
{
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    std::string line;
    {
        const EchoOff echoOff;
        std::getline(std::cin, line);
    }
    // std::getline removes only the line feed, so a line ending in CR LF can leave "abc\r", which
    // becomes "abc".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size()));
}
