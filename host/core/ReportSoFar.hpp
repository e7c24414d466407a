// ReportSoFar: a supervised command's report as far as it has got, handed to its supervisor
// whole each time it grows (over a pipe of its own, never the plug-in's standard output), so
// that a session that dies or is ended still has the work it finished printed. Each message is
// the whole report so far and replaces the one before; an empty one withdraws it (the command
// prints its own report from then on). Without a pipe (nobody supervises) nothing is sent. The
// sending side: the command's main thread; the receiving side: the supervisor's one thread.
#pragma once
#include <optional>
#include <string>

namespace halhost
{

// The pipe's writing end reports go to from now on; -1: none.
void UseReportSoFar(int fd) noexcept;
// Hands `report` (text or JSON, as the command prints it) to the supervisor, replacing any
// before; empty withdraws it. Does nothing when nobody supervises or the supervisor is gone.
void HandOnReportSoFar(const std::string& report) noexcept;
// Whether a supervisor takes reports so far (the report need not be made when not).
bool ReportSoFarWanted() noexcept;

// What the supervisor holds: the last whole report received.
class ReportsSoFar
{
public:
    // Takes what is waiting on the pipe `fd` without blocking; false once the writer has closed
    // it (or it failed).
    bool Receive(int fd);
    // The last whole report, if one was handed on and not withdrawn.
    const std::optional<std::string>& Latest() const { return latest_; }

private:
    std::string partial_;  // bytes of messages not yet whole
    std::optional<std::string> latest_;
};

}  // namespace halhost
