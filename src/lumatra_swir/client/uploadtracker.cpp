/*
 * Counts begin() against end() and emits idle() when none remain running.
 */
#include "lumatra_swir/client/uploadtracker.h"

namespace lumatra_swir::client {

void UploadTracker::begin()
{
    ++m_running;
}

void UploadTracker::end()
{
    if (--m_running == 0)
        emit idle();
}

} // namespace lumatra_swir::client
