// SignalName: a signal by its name ("SIGSEGV", "SIGTERM"), for every message and report that
// names one. Async-signal-safe (a table of literals), so crash handlers use it too.
#pragma once

namespace halhost
{

// "SIG..." for the standard signals, "a signal" for any other (a real-time one).
const char* SignalName(int signal) noexcept;

}  // namespace halhost
