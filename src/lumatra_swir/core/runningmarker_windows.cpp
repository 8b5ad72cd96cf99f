#include "lumatra_swir/core/runningmarker.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// After windows.h, which it builds on.
#include <sddl.h>

namespace lumatra_swir::core {

namespace {

// installer/lumatra-swir.nsi looks for this name: change both together.
constexpr wchar_t mutexName[] = L"Global\\olvix.lumatra-swir.running";

// Everyone may open the mutex for SYNCHRONIZE, nothing more. The first copy
// creates it; the default DACL would then keep a copy of another user (or a
// standard user's copy beside an elevated one) from opening it, and the
// mutex would vanish with the first copy while the others still run.
constexpr wchar_t mutexRights[] = L"D:(A;;0x00100000;;;WD)";

} // namespace

RunningMarker::RunningMarker()
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(mutexRights, SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor;
    // ERROR_ALREADY_EXISTS means another copy runs: that is allowed, the
    // handle counts all the same. Asking only for SYNCHRONIZE lets the open
    // pass the DACL above when the mutex exists.
    handle_ = CreateMutexExW(&attributes, mutexName, 0, SYNCHRONIZE);
    LocalFree(descriptor);
}

RunningMarker::~RunningMarker()
{
    if (handle_ != nullptr)
        CloseHandle(handle_);
}

} // namespace lumatra_swir::core
