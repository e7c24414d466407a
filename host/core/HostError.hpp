// HostError: the one exception the host's control path throws; it carries the exit code and a
// one-line message naming the thing that was wrong. Caught once, in ExecuteCommand; never crosses a
// C boundary (the host-interface callbacks catch everything).
#pragma once
#include <stdexcept>
#include <string>

namespace halhost
{

// Exit codes of hal-host, one per kind of failure (listed in --help).
enum class ExitCode : int
{
    Ok = 0,
    Failure = 1,          // a run or a demo check failed; check found an error
    Usage = 2,            // bad command line
    Bundle = 3,           // the bundle could not be loaded or initialised
    Lookup = 4,           // unknown object, selector or device
    Value = 5,            // a value of the wrong type, or refused by the plug-in
    AudioFile = 6,        // unreadable or unsupported audio file, or a recording not written
    State = 7,            // the state folder or its storage file
    PlugInHung = 8,       // a call into the plug-in did not return: at load within --wait,
                          // after load within --call-timeout
    PlugInEnded = 9,      // the plug-in ended its process (exit(), a crash, an abort, an
                          // exception nothing caught), at load or after; never its own status
    Sandbox = 10,         // --sandbox could not be applied (no Landlock in the kernel, for one)
    NothingChecked = 11,  // check: no device was published within --wait
    CheckStopped = 12,    // check could not go on (its report says how far it got)
};

class HostError : public std::runtime_error
{
public:
    HostError(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code)
    {
    }
    ExitCode Code() const { return code_; }

private:
    ExitCode code_;
};

}  // namespace halhost
