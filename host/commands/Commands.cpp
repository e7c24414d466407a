#include <cstdio>
#include <exception>

#include "commands/Commands.hpp"
#include "core/HostError.hpp"
#include "core/TerminalText.hpp"
#include "props/PropertyAccess.hpp"
#include "session/Session.hpp"

namespace halhost
{

namespace
{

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
                if (!CheckCommand(options))
                    return static_cast<int>(ExitCode::Failure);
                break;
            case HostOptions::Command::Demo:
                if (!DemoCommand(options))
                    return static_cast<int>(ExitCode::Failure);
                break;
        }
        std::fflush(stdout);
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

}  // namespace

int ExecuteCommand(const HostOptions& options)
{
    SetDriverCallTrace(options.Verbose);
    const int exitCode = Dispatch(options);
    // Whatever the outcome, no control thread may outlive this: the plug-in's statics go at
    // exit.
    Session::CloseAll();
    return exitCode;
}

}  // namespace halhost
