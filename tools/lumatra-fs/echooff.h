#pragma once

#include <QtGlobal>

// Switches the terminal's (console's) echo off for its lifetime, when
// standard input is one. Each platform has its own implementation file.
class EchoOff
{
public:
    EchoOff();
    ~EchoOff();
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

private:
    bool m_active = false;
#ifdef Q_OS_WIN
    void *m_input = nullptr;   // HANDLE
    unsigned long m_saved = 0; // DWORD console mode
#endif
};
