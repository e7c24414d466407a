#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "commands/Commands.hpp"
#include "commands/Supervisor.hpp"
#include "core/HostError.hpp"
#include "core/TerminalText.hpp"
#include "props/PropertyAccess.hpp"
#include "session/Session.hpp"

namespace halhost
{

namespace
{

// Throws HostError (Failure) when what the command printed did not all reach standard output
// (a full disk, a descriptor that takes nothing): its answer is then not where it was sent.
void RequireOutputWritten()
{
    errno = 0;
    const bool failed = std::fflush(stdout) != 0;
    const int error = errno;
    if (!failed && std::ferror(stdout) == 0)
        return;
    // A line-buffered write that failed earlier left only the stream's error mark, not errno.
    throw HostError(ExitCode::Failure,
                    "standard output could not be written" +
                        (failed && error != 0
                             ? ": " + std::string(std::strerror(error))
                             : std::string(" (a write to it failed): the output is incomplete")));
}

int Dispatch(const HostOptions& options)
{
    try
    {
        switch (options.What)
        {
            case HostOptions::Command::Info:
                InfoCommand(options);
                break;
            case HostOptions::Command::Get:
                GetCommand(options);
                break;
            case HostOptions::Command::Set:
                SetCommand(options);
                break;
            case HostOptions::Command::Run:
                RunCommand(options);
                break;
            case HostOptions::Command::Watch:
                WatchCommand(options);
                break;
            case HostOptions::Command::Check:
                if (const int code = CheckCommand(options); code != 0)
                {
                    RequireOutputWritten();
                    return code;
                }
                break;
            case HostOptions::Command::Demo:
                if (!DemoCommand(options))
                    return static_cast<int>(ExitCode::Failure);
                break;
        }
        RequireOutputWritten();
        return static_cast<int>(ExitCode::Ok);
    }
    catch (const HostError& e)
    {
        std::fflush(stdout);
        std::fprintf(stderr, "hal-host: %s\n", EscapeControls(e.what()).c_str());
        return static_cast<int>(e.Code());
    }
    catch (const std::exception& e)
    {
        std::fflush(stdout);
        std::fprintf(stderr, "hal-host: %s\n", EscapeControls(e.what()).c_str());
        return static_cast<int>(ExitCode::Failure);
    }
}

// How the parent relays and completes what the command reports.
SupervisionPlan PlanOf(const HostOptions& options)
{
    SupervisionPlan plan;
    plan.CallTimeout =
        std::chrono::milliseconds(static_cast<long long>(options.CallTimeoutSeconds * 1000.0));
    using Command = HostOptions::Command;
    const bool json = options.What == Command::Run     ? options.Run.Json
                      : options.What == Command::Check ? options.Check.Json
                      : options.What == Command::Demo  ? options.Demo.Json
                                                       : options.Json;
    if (json)
        plan.Form = options.What == Command::Watch ? SupervisionPlan::Report::JsonLines
                                                   : SupervisionPlan::Report::JsonObject;
    plan.StdoutCarriesAudio =
        options.What == Command::Run &&
        std::any_of(options.Run.Record.begin(), options.Run.Record.end(),
                    [](const DeviceFile& record) { return record.File == "-"; });
    return plan;
}

}  // namespace

int ExecuteCommand(const HostOptions& options)
{
    // Every command loads the plug-in: each in a process of its own, which this one watches.
    try
    {
        return RunSupervised(PlanOf(options),
                             [&]
                             {
                                 const int exitCode = Dispatch(options);
                                 // Whatever the outcome, no control thread may call into the
                                 // plug-in, nor a plug-in thread reach the storage, from here.
                                 Session::CloseAll();
                                 return exitCode;
                             });
    }
    catch (const HostError& e)
    {
        std::fprintf(stderr, "hal-host: %s\n", EscapeControls(e.what()).c_str());
        return static_cast<int>(e.Code());
    }
}

}  // namespace halhost
