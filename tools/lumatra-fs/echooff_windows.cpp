#include "echooff.h"

#include "lumatra_swir/client/terminal.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace terminal = lumatra_swir::client::terminal;

EchoOff::EchoOff() : _input(GetStdHandle(STD_INPUT_HANDLE))
{
    DWORD saved = 0;
    if (_input == nullptr || _input == INVALID_HANDLE_VALUE || !GetConsoleMode(_input, &saved))
        return;
    _saved = saved;
    _active = SetConsoleMode(_input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
}

EchoOff::~EchoOff()
{
    if (!_active)
        return;
    SetConsoleMode(_input, static_cast<DWORD>(_saved));
    terminal::write(terminal::Stream::Error, "\n");
}
