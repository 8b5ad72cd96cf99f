// What a virus scanner or a backup program does to a file for a moment, for
// tst_unzip under Windows:
//
//   holdfile PATH SHARING MILLISECONDS
//
// opens PATH for reading, sharing nothing ("none") or only reading ("read"),
// prints "held" and lets go of it MILLISECONDS later (0: never, until it is
// killed), then prints "released".

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>

int main()
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc != 4) {
        std::fputs("usage: holdfile PATH none|read MILLISECONDS\n", stderr);
        return 2;
    }
    const DWORD sharing = std::wcscmp(argv[2], L"read") == 0 ? FILE_SHARE_READ : 0;
    const HANDLE file = CreateFileW(argv[1], GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "holdfile: cannot open the file: error %lu\n", GetLastError());
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    const unsigned long milliseconds = std::wcstoul(argv[3], nullptr, 10);
    Sleep(milliseconds == 0 ? INFINITE : milliseconds);
    CloseHandle(file);
    std::puts("released");
    std::fflush(stdout);
    return 0;
}
