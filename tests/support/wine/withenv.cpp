// Runs a program with some environment variables set:
//
//     withenv.exe NAME=VALUE... -- PROGRAM [ARGUMENT...]
//
// Test tool for Wine: Wine sets ProgramData (and a few other variables) from
// its own prefix for every Windows process, whatever the Linux environment
// says, so a suite could not get a data directory of its own. scripts/wine-run
// puts this tool in front of a program when ProgramData is set. The program
// gets this process's standard handles; the exit code is the program's.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

int main()
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr)
        return 2;
    int i = 1;
    for (; i < argc && std::wstring(argv[i]) != L"--"; ++i) {
        std::wstring assignment = argv[i];
        const std::size_t equals = assignment.find(L'=');
        if (equals == std::wstring::npos || equals == 0) {
            std::fputs("withenv: expected NAME=VALUE\n", stderr);
            return 2;
        }
        SetEnvironmentVariableW(assignment.substr(0, equals).c_str(),
                                assignment.substr(equals + 1).c_str());
    }
    LocalFree(argv);
    if (i >= argc - 1) {
        std::fputs("usage: withenv NAME=VALUE... -- PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }

    // The program's command line is ours from the first " -- " on, exactly
    // as it came, so its quoting survives.
    std::wstring line = GetCommandLineW();
    const std::size_t separator = line.find(L" -- ");
    if (separator == std::wstring::npos) {
        std::fputs("withenv: no \" -- \" in the command line\n", stderr);
        return 2;
    }
    line.erase(0, separator + 4);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::fprintf(stderr, "withenv: cannot start the program (%lu)\n", GetLastError());
        return 2;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
