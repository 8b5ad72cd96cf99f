#pragma once

namespace lumatra_swir::core {

// Tells the installer and the uninstaller that a program of the package runs:
// while an object lives, the process holds the named mutex
// `Global\olvix.lumatra-swir.running` (Windows only; elsewhere it does
// nothing). They refuse to replace or remove files that a running copy has
// loaded, which Windows would refuse file by file halfway through.
//
// Not a single-instance rule: every copy holds its own handle to the same
// mutex and nobody ever waits on it, so a second copy runs as the first does.
// A copy that cannot open it (another user's session with a stricter object
// namespace, say) still runs; only the installer's hint is lost.
class RunningMarker
{
public:
    RunningMarker();
    ~RunningMarker();
    RunningMarker(const RunningMarker &) = delete;
    RunningMarker &operator=(const RunningMarker &) = delete;

private:
    void *handle_ = nullptr;
};

} // namespace lumatra_swir::core
