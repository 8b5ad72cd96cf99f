// Holds a file open without sharing until told to let go:
//
//     holdopen.exe FILE READY STOP
//
// Opens FILE with no sharing at all (as an editor or a virus scanner may),
// creates READY once it holds the file, and closes it once STOP exists.
// Test tool for the installer's smoke test: an uninstaller that cannot delete
// such a file must say so and keep its registration. Files rather than
// standard handles signal, since Wine hands a pipe from Linux over as NUL.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <shellapi.h>

#include <cstdio>

int main()
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 4) {
        std::fputs("usage: holdopen FILE READY STOP\n", stderr);
        return 2;
    }
    const HANDLE held = CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "holdopen: cannot open the file (%lu)\n", GetLastError());
        return 1;
    }
    const HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "holdopen: cannot create the ready file (%lu)\n", GetLastError());
        return 1;
    }
    CloseHandle(ready);
    while (GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES)
        Sleep(100);
    CloseHandle(held);
    LocalFree(argv);
    return 0;
}
