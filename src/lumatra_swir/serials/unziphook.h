#pragma once

#include <QtGlobal>

namespace lumatra_swir::serials {

// Where unzip() stands when it calls the hook.
enum class UnzipStep
{
    DataWritten, // `done` bytes of the entry being staged written
    EntryStaged, // `done` file entries staged, complete and checked
    AllStaged,   // every file staged, the archive closed; no rename yet
    SetAside,    // `done` staged files renamed into place, and the installed
                 // file of the next target renamed aside
    Renamed,     // `done` staged files renamed into place
};

// A function that unzip() calls at each of those steps on the unpacking
// thread, so that a test can stop there, kill the process or ask the thread
// to stop. The program passes none.
using UnzipHook = void (*)(UnzipStep step, qsizetype done);

// What unzip() calls: `hook` if there is one.
inline void unzipReached(UnzipHook hook, UnzipStep step, qsizetype done)
{
    if (hook)
        hook(step, done);
}

} // namespace lumatra_swir::serials
