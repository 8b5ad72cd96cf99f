#pragma once

#include <QtGlobal>

namespace lumatra_swir::serials {

// Where unzip() stands when it calls the hook.
enum class UnzipStep
{
    DataWritten, // `done` bytes of the entry being staged written
    EntryStaged, // `done` file entries staged, complete and checked
    AllStaged,   // every file staged, the archive closed; no rename yet
    Renamed,     // `done` staged files renamed into place
};

using UnzipHook = void (*)(UnzipStep step, qsizetype done);

// Test-only: a function that unzip() calls at each of those steps on the
// unpacking thread, so that a test can stop there, kill the process or ask the
// thread to stop. Null (the default) for no hook; the program never sets one.
void setUnzipHookForTesting(UnzipHook hook);

// What unzip() calls: the hook if one is set.
void unzipReached(UnzipStep step, qsizetype done);

} // namespace lumatra_swir::serials
