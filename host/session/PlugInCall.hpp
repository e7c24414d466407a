// PlugInCall: a call into the plug-in at load that may never return, end the process or crash.
// The audio server runs each plug-in in a helper process of its own; hal-host hosts it in its
// own process, so the least it does is say which call went wrong. Under a bound, such a
// call runs on a worker thread and the caller waits for it; when the bound passes first, hal-host
// names the call and leaves at once (_exit: the plug-in's thread still runs, so no destructor
// may), with ExitCode::PlugInHung. A plug-in that calls exit() or crashes (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT) inside the call is reported the same way (an async-signal-safe write)
// with ExitCode::PlugInEnded. Neither touches the state folder: its writes are atomic, and the
// folder's lock goes with the process. Control thread only.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace halhost
{

// Makes `call` (`what` names it in a message, e.g. "Initialize"; alive until the call returns)
// under `bound`; zero (for a driver hosted in a test's own process) makes it directly on the
// caller's thread. An exception `call` throws reaches the caller.
// With `progress` (a count the call advances each time one of its calls into the plug-in
// returns) the bound is on the plug-in's time alone: on each stretch without progress, so a
// first look at many objects takes as long as it needs while every read returns in time.
void CallPlugIn(std::chrono::milliseconds bound,
                const char* what,
                const std::function<void()>& call,
                const std::atomic<std::uint64_t>* progress = nullptr);

}  // namespace halhost
