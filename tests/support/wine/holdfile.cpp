// Holds a file open the way a virus scanner, a backup or an editor does:
//
//     holdfile.exe FILE none|read MILLISECONDS
//     holdfile.exe FILE none|read --files READY STOP
//
// Opens FILE for reading, sharing nothing ("none") or only reading ("read").
// The first form prints "held" and lets go MILLISECONDS later (0: never,
// until it is killed), then prints "released": for the suites, which read
// its output. The second form creates the file READY once it holds FILE and
// lets go once STOP exists: for the installer's smoke test on the Linux side,
// which gets no output from a Windows program (Wine hands a pipe from Linux
// over as NUL).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>

int main()
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const bool byFiles = argc == 6 && std::wcscmp(argv[3], L"--files") == 0;
    if (argv == nullptr || (argc != 4 && !byFiles)) {
        std::fputs("usage: holdfile FILE none|read MILLISECONDS\n"
                   "       holdfile FILE none|read --files READY STOP\n",
                   stderr);
        return 2;
    }
    const DWORD sharing = std::wcscmp(argv[2], L"read") == 0 ? FILE_SHARE_READ : 0;
    const HANDLE held = CreateFileW(argv[1], GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "holdfile: cannot open the file (%lu)\n", GetLastError());
        return 1;
    }
    if (byFiles) {
        const HANDLE ready = CreateFileW(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
        if (ready == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "holdfile: cannot create the ready file (%lu)\n", GetLastError());
            return 1;
        }
        CloseHandle(ready);
        while (GetFileAttributesW(argv[5]) == INVALID_FILE_ATTRIBUTES)
            Sleep(100);
    } else {
        std::puts("held");
        std::fflush(stdout);
        const unsigned long milliseconds = std::wcstoul(argv[3], nullptr, 10);
        Sleep(milliseconds == 0 ? INFINITE : milliseconds);
    }
    CloseHandle(held);
    std::puts("released");
    std::fflush(stdout);
    LocalFree(argv);
    return 0;
}
