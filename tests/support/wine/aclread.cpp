// Prints the access control list of a file or folder as SDDL:
//
//     aclread.exe PATH      ->  D:AI(A;OICI;0x1301bf;;;BU)...
//
// Test tool for the installer's smoke test: the installer grants the Users
// group rights on the data folder, and this reads back what the system kept,
// through the same API a Windows tool would use (icacls is a stub in Wine).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// After windows.h, which they build on.
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

int main()
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 2) {
        std::fputs("usage: aclread PATH\n", stderr);
        return 2;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = GetNamedSecurityInfoW(argv[1], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                             nullptr, nullptr, nullptr, nullptr, &descriptor);
    LocalFree(argv);
    if (read != ERROR_SUCCESS) {
        std::fprintf(stderr, "aclread: cannot read the security descriptor (%lu)\n", read);
        return 1;
    }
    wchar_t *text = nullptr;
    const bool converted = ConvertSecurityDescriptorToStringSecurityDescriptorW(
        descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr);
    LocalFree(descriptor);
    if (!converted) {
        std::fprintf(stderr, "aclread: cannot write the SDDL (%lu)\n", GetLastError());
        return 1;
    }
    const std::wstring sddl = text;
    LocalFree(text);
    // SDDL is ASCII.
    std::printf("%s\n", std::string(sddl.begin(), sddl.end()).c_str());
    return 0;
}
