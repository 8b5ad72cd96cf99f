/*
 * Turns off only the echo bit of the console's input mode and puts the saved mode back on
 * destruction; redirected input has no console mode, so both ends then leave it alone.
 */
#include "echooff.h"

#include "lumatra_swir/console/terminal.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace terminal = lumatra_swir::console::terminal;

EchoOff::EchoOff() : m_input(GetStdHandle(STD_INPUT_HANDLE))
{
    DWORD saved = 0;
    if (m_input == nullptr || m_input == INVALID_HANDLE_VALUE || !GetConsoleMode(m_input, &saved))
        return;
    m_saved = saved;
    m_active = SetConsoleMode(m_input, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
}

EchoOff::~EchoOff()
{
    if (!m_active)
        return;
    SetConsoleMode(m_input, static_cast<DWORD>(m_saved));
    terminal::write(terminal::Stream::Error, "\n");
}
