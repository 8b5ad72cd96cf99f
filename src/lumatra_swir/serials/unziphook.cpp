/*
 * Holds one process-wide hook, which setUnzipHookForTesting() replaces and unzipReached() calls.
 */
#include "lumatra_swir/serials/unziphook.h"

#include <atomic>

namespace lumatra_swir::serials {

namespace {

std::atomic<UnzipHook> hook{nullptr};

} // namespace

void setUnzipHookForTesting(UnzipHook function)
{
    hook.store(function);
}

void unzipReached(UnzipStep step, qsizetype done)
{
    // Loaded once, so a concurrent reset to null cannot fall between test and call.
    if (const UnzipHook function = hook.load(std::memory_order_relaxed))
        function(step, done);
}

} // namespace lumatra_swir::serials
