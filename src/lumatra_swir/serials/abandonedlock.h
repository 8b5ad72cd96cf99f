#pragma once

class QLockFile;

namespace lumatra_swir::serials {

// Removes the lock file that `lock` just failed to take when nobody holds it
// although QLockFile cannot tell, and returns whether it did; the caller then
// tries again. Nobody holds a lock file that
// - is empty or unreadable and has been so for longer than its writer needs
//   between creating and writing it (a process killed in between left it),
// - or, with `ownProcessHoldsNone`, names this very process on this machine
//   (a process of an earlier boot had the same id).
// QLockFile itself would take such a file for a live holder, or wait out its
// stale time, for good where that time is 0.
bool removeAbandonedLock(QLockFile &lock, bool ownProcessHoldsNone);

} // namespace lumatra_swir::serials
