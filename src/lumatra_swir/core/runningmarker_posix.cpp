#include "lumatra_swir/core/runningmarker.h"

namespace lumatra_swir::core {

// No installer to tell outside Windows: packages are replaced by the system's
// package manager, which does not ask running programs.
RunningMarker::RunningMarker() = default;

RunningMarker::~RunningMarker() = default;

} // namespace lumatra_swir::core
