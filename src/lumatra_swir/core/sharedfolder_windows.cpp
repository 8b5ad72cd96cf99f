/*
 * Creates one folder and opens it to the local Users group through its access list.
 * shareWithEveryUser() reads the folder's current list, merges one inheritable entry into a copy
 * and writes that back, so the entries already there survive. Each step's failure ends the call
 * with the system's text.
 */
#include "lumatra_swir/core/sharedfolder.h"

#include "lumatra_swir/core/win32path.h"
#include "lumatra_swir/core/windowserror.h"

#include <memory>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <aclapi.h>

namespace lumatra_swir::core {

namespace {

struct LocalFreeDeleter
{
    void operator()(void *memory) const noexcept { LocalFree(memory); }
};

// What icacls calls Modify: read, write, execute and delete, not the right
// to change permissions or take ownership.
constexpr DWORD modify = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;

} // namespace

QString makeFolder(const QString &path, bool &created)
{
    created = CreateDirectoryW(win32Path(path).c_str(), nullptr) != 0;
    if (created)
        return {};
    const DWORD error = GetLastError();
    // A plain file of that name gives the same code, so an empty result does not prove that a
    // folder is there; createSharedFolders() checks that at its end.
    return error == ERROR_ALREADY_EXISTS ? QString() : windowsErrorText(error);
}

QString shareWithEveryUser(const QString &path)
{
    const std::wstring native = win32Path(path);
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof sid;
    if (!CreateWellKnownSid(WinBuiltinUsersSid, nullptr, sid, &sidSize))
        return windowsErrorText(GetLastError());

    PACL current = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD status = GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                         nullptr, nullptr, &current, nullptr, &descriptor);
    if (status != ERROR_SUCCESS)
        return windowsErrorText(status);
    // `current` points into this descriptor and is not freed on its own; the descriptor has to
    // live until the entries are merged.
    const std::unique_ptr<void, LocalFreeDeleter> descriptorOwner(descriptor);

    EXPLICIT_ACCESS_W access{};
    access.grfAccessPermissions = modify;
    access.grfAccessMode = GRANT_ACCESS;
    // Subfolders and files both inherit the entry, which is why the caller shares only the topmost
    // folder it made.
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    // With TRUSTEE_IS_SID this field holds a pointer to the SID, not a name.
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid);
    PACL updated = nullptr;
    status = SetEntriesInAclW(1, &access, current, &updated);
    if (status != ERROR_SUCCESS)
        return windowsErrorText(status);
    // The merged list is a separate allocation, so it needs its own owner.
    const std::unique_ptr<void, LocalFreeDeleter> updatedOwner(updated);
    // The inherited entries stay (no PROTECTED_DACL): administrators and
    // SYSTEM keep what ProgramData gives them. The system carries the new
    // entry to what this folder holds.
    status =
        SetNamedSecurityInfoW(const_cast<LPWSTR>(native.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, updated, nullptr);
    return status == ERROR_SUCCESS ? QString() : windowsErrorText(status);
}

} // namespace lumatra_swir::core
