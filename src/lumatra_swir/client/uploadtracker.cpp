#include "lumatra_swir/client/uploadtracker.h"

namespace lumatra_swir::client {

void UploadTracker::begin()
{
    ++_running;
}

void UploadTracker::end()
{
    if (--_running == 0)
        emit idle();
}

} // namespace lumatra_swir::client
