#pragma once

namespace lumatra_swir::core {

// Ends the process at once with `code`: the C streams are flushed, then
// nothing else runs, neither static destructors nor atexit handlers, nor
// (on Windows) any DLL's process-detach code.
//
// For the two moments when the normal way out is unsafe:
// - a task thread still runs and uses what teardown would destroy;
// - on Windows, at every end: ExitProcess first kills every other thread of
//   the process, wherever it is (threads of Qt's pools, of the TLS stack, of
//   the system), and then runs each DLL's detach code. One killed while it
//   held a lock that the detach code needs leaves the process hanging for
//   good, invisible, its files held open (seen with the mingw build: the
//   window gone, the process still there after minutes). Every file of the
//   program is closed or flushed by then, so nothing is lost.
[[noreturn]] void endProcessNow(int code);

} // namespace lumatra_swir::core
