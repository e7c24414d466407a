// Interrupt: SIGINT, SIGTERM and SIGHUP (a closed terminal or SSH session) end a run the way sox
// ends a recording: the IO loops see the signal between cycles and stop, the recordings are
// finalised with every frame so far, the summary is printed where it still can be, and the
// command exits with 128 + the signal (130, 143, 129). A second signal of the same kind while the
// host winds down is ignored. The handler only stores the signal's number (async-signal-safe);
// anyone may read it.
//
// SIGPIPE is ignored from then on, for the rest of the process: a reader that closed the pipe is
// no reason to lose a recording. A write to it fails with EPIPE instead, and the run stops
// printing to that stream, finishes its recordings and exits 141 (128 + SIGPIPE, what the shell
// would have reported), unless something else went wrong first.
#pragma once
#include <cstdio>
#include <string>

namespace halhost
{

// Installs the handlers for the life of the object and restores the previous ones after (all
// but SIGPIPE's: the last words of the command may still meet a closed pipe).
class InterruptScope
{
public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
};

// The signal that asked the host to stop (SIGINT, SIGTERM or SIGHUP), or 0. Real-time safe.
int InterruptSignal() noexcept;

// 128 + the signal, the shell's convention for a command a signal ended.
inline int InterruptExitCode(int signal)
{
    return 128 + signal;
}

// Prints a line of the command's report to `stream` unless its reader has gone; a write that
// fails with EPIPE marks it gone, and nothing more is written to it. From the command's own
// thread only.
void ReportLine(std::FILE* stream, const std::string& line);

// Whether a ReportLine to standard output or standard error met a closed pipe.
bool ReportReaderGone() noexcept;

}  // namespace halhost
