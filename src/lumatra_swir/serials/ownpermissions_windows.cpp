#include "lumatra_swir/serials/ownpermissions.h"

#include "lumatra_swir/core/win32path.h"

#include <QDir>

#include <memory>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <aclapi.h>

namespace lumatra_swir::serials {

namespace {

// Owns memory that the security functions allocate for their caller.
struct LocalFreeDeleter
{
    void operator()(void *memory) const noexcept { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreeDeleter>;

} // namespace

bool carriesOwnPermissions(const QString &path)
{
    const std::wstring native = core::win32Path(path);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status =
        GetNamedSecurityInfoW(native.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor);
    const LocalMemory owner(descriptor);
    // Unknown permissions are kept by writing in place, which needs no
    // more than writing the file does.
    if (status != ERROR_SUCCESS)
        return true;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorControl(descriptor, &control, &revision))
        return true;
    if (control & SE_DACL_PROTECTED)
        return true;
    // A DACL present but null is one set on purpose; none at all is a file
    // system without ACLs, where a replacement has none either.
    if (dacl == nullptr)
        return (control & SE_DACL_PRESENT) != 0;
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void *ace = nullptr;
        if (!GetAce(dacl, index, &ace))
            return true;
        if (!(static_cast<const ACE_HEADER *>(ace)->AceFlags & INHERITED_ACE))
            return true;
    }
    return false;
}

bool takeOverOwner(const QString &, int)
{
    return true;
}

} // namespace lumatra_swir::serials
