#include "lumatra_swir/core/processend.h"

#include <cstdio>
#include <cstdlib>

namespace lumatra_swir::core {

void endProcessNow(int code)
{
    std::fflush(nullptr);
    // std::_Exit rather than std::quick_exit: no at_quick_exit handler is
    // registered, and mingw's C++ library lacks the latter.
    std::_Exit(code);
}

} // namespace lumatra_swir::core
