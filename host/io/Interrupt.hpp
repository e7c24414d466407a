// Interrupt: SIGINT and SIGTERM end a run the way sox ends a recording: the IO loops see the
// signal between cycles and stop, the recordings are finalised with every frame so far, the
// summary is printed, and the command exits with 128 + the signal (130, 143). A second signal
// of the same kind while the host winds down is ignored. The handler only stores the signal's
// number (async-signal-safe); anyone may read it.
#pragma once

namespace halhost
{

// Installs the handlers for the life of the object and restores the previous ones after.
class InterruptScope
{
public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
};

// The signal that asked the host to stop (SIGINT or SIGTERM), or 0. Real-time safe.
int InterruptSignal() noexcept;

// 128 + the signal, the shell's convention for a command a signal ended.
inline int InterruptExitCode(int signal)
{
    return 128 + signal;
}

}  // namespace halhost
