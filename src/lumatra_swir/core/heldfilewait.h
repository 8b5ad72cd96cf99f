#pragma once

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>

namespace lumatra_swir::core {

// On Windows a virus scanner, a backup or the camera maker's program often
// holds a file for a moment, and opening, renaming or deleting it then fails
// with a sharing or access violation. Such operations are tried again for
// this long before they give up.
inline constexpr int heldFileWaitMs = 5000;

// Calls `attempt` until `held(result)` is false or heldFileWaitMs have
// passed, and returns the last result. Short pauses first: most holders let
// go within milliseconds.
template<typename Attempt, typename Held> auto retriedWhileHeld(Attempt attempt, Held held)
{
    auto result = attempt();
    if (!held(result))
        return result;
    const QDeadlineTimer deadline(heldFileWaitMs);
    unsigned long pause = 10;
    while (held(result) && !deadline.hasExpired()) {
        QThread::msleep(std::min<unsigned long>(
            pause, static_cast<unsigned long>(std::max<qint64>(deadline.remainingTime(), 1))));
        pause = std::min<unsigned long>(pause * 2, 250);
        result = attempt();
    }
    return result;
}

} // namespace lumatra_swir::core
