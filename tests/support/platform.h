#pragma once

namespace lumatra_swir::testsupport {

// True when this Windows build runs under Wine rather than on Windows. Used
// only to skip what Wine cannot show, each case listed in docs/windows.md.
bool runningUnderWine();

} // namespace lumatra_swir::testsupport
