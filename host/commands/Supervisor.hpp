// Supervisor: runs a command that loads a plug-in in a child process of its own, as the audio
// server runs each plug-in in a helper process, and outlives whatever the plug-in does there.
// The parent never loads the plug-in. It maps the child's CallRecord (which call each thread is
// in) before the fork and holds the recordings the child offers (RecordingOffers.hpp). The child
// writes its output as it comes to hal-host's own standard output and error, except a JSON
// report, which the parent holds and prints once the child is done. It watches three things:
// - a call into the plug-in that stays in progress longer than the call timeout: the child is
//   killed and the call named, with its object and cycle (ExitCode::PlugInHung);
// - the child ending without having finished its command (a crash signal, an abort, an uncaught
//   exception, exit() on some thread): named the same way, with the call the faulting thread was
//   in (ExitCode::PlugInEnded), never with the child's own status;
// - SIGINT, SIGTERM and SIGHUP: forwarded to the child, which winds down as the command does
//   (Interrupt.hpp); a child still there kStopGrace later is killed, exit 128 + the signal.
// A child that ended unfinished has its recordings on offer put in place up to their last frame
// written, each named in the report. The child hands on its report as far as it has got
// (ReportSoFar.hpp); a child that did not finish has the last one printed before the outcome.
// With a JSON report the parent prints one whole object: the child's own when it finished, else
// {"outcome", "exit_code", "recordings_kept", "report" (so far), "output"}.
// Main thread only.
#pragma once
#include <chrono>
#include <functional>

namespace halhost
{

struct SupervisionPlan
{
    std::chrono::milliseconds CallTimeout{10'000};
    enum class Report
    {
        Text,        // written as it comes; the outcome a message on standard error
        JsonObject,  // one object at the end (held until the child is done)
        JsonLines,   // one object a line (watch), written as it comes; the outcome a last line
    };
    Report Form = Report::Text;
    // The child writes audio to standard output (run --record DEVICE=-): nothing is held, and
    // the outcome goes to standard error.
    bool StdoutCarriesAudio = false;
};

// How long a child has to end after a stop signal was forwarded to it.
constexpr std::chrono::milliseconds kStopGrace{2'000};

// Runs `command` (returns the exit code) in a supervised child; returns the exit code of the
// whole: the command's own when it finished, else hal-host's for what happened.
int RunSupervised(const SupervisionPlan& plan, const std::function<int()>& command);

}  // namespace halhost
