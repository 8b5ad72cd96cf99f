#include "lumatra_swir/core/processend.h"

#include <cstdio>
#include <cstdlib>

#include <windows.h>

namespace lumatra_swir::core {

void endProcessNow(int code)
{
    std::fflush(nullptr);
    // _Exit would end in ExitProcess, and with it in the DLLs' detach code;
    // TerminateProcess on the own process skips that and keeps the code.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    std::_Exit(code); // not reached
}

} // namespace lumatra_swir::core
