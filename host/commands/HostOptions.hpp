// HostOptions: what a hal-host command line asks for, as plain records. Filled by
// ParseHostArgs (Cli.hpp), read by the commands; nothing here touches argv.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "io/ClockChoice.hpp"
#include "io/CycleTiming.hpp"
#include "props/PropertyTarget.hpp"

namespace halhost
{

// "DEVICE=FILE" of --play and --record.
struct DeviceFile
{
    std::string Device;  // ID, UID or name
    std::filesystem::path File;
};

// "OBJECT:SELECTOR=VALUE" of run and watch --set.
struct PropertyAssignment
{
    std::string Object;
    std::string Selector;
    std::vector<std::string> Values;
};

struct RunOptions
{
    std::vector<DeviceFile> Play;
    std::vector<DeviceFile> Record;
    std::optional<double> Seconds;  // default: the longest sound played, plus the loop delay
    CycleGeometry Geometry;         // empty offsets: each device's own
    ClockChoice Clock;
    std::vector<std::string> Register;
    std::vector<PropertyAssignment> Sets;
    bool Json = false;                 // the report as one JSON object
    bool FailOnGaps = false;           // audio lost in the run is an error
    std::optional<double> RecordRate;  // recordings converted to this rate (else the device's)
    std::optional<SystemSleep> Sleep;  // virtual time only
    bool AbortConfigurationChanges = false;  // else each request is performed
    std::vector<std::string> Lifetimes;      // CLIENT:FROM:UNTIL, read by the command
    std::vector<std::string> BufferChanges;  // CLIENT:AT:FRAMES, the same
};

struct DemoOptions
{
    ClockKind Clock = ClockKind::Real;  // in the default timebase
    std::filesystem::path Out = "hal-host-demo";
    std::filesystem::path Bundle;     // empty: the project's own bundle
    std::filesystem::path Companion;  // empty: the example companion bundle
    CycleGeometry Geometry;           // B only: the offsets are each device's own
    double Seconds = 2.0;
    bool Json = false;  // the report as one JSON object
};

// watch: what is written after the listener is set, so its notifications are seen.
struct WatchOptions
{
    std::vector<std::string> Register;  // companion paths registered ('qdlp')
    std::vector<PropertyAssignment> Sets;
};

// check: a scripted session against the audio server's rules.
struct CheckOptions
{
    std::vector<std::string> Register;  // companion paths registered first ('qdlp')
    double Seconds = 1.0;               // each IO pass, in virtual time
    std::uint32_t BufferFrames = 512;   // the first pass's B; the second pass runs at half
    double SleepSeconds = 10.0;         // the sleep of the third pass
    bool Json = false;
    bool Strict = false;    // warnings fail the check too
    bool Rules = false;     // print the rules catalogue instead of checking a bundle
    bool Markdown = false;  // ... as docs/rules.md holds it
};

struct HostOptions
{
    enum class Command
    {
        Info,
        Get,
        Set,
        Run,
        Demo,
        Watch,
        Check,
    };
    Command What = Command::Info;
    std::filesystem::path Bundle;
    std::filesystem::path StateFolder;  // empty: no --state, no HOME (the store refuses it)
    bool StateGiven = false;            // --state was on the command line
    double WaitSeconds = 2.0;           // for devices that the plug-in publishes late
    double CallTimeoutSeconds = 10.0;   // the longest a call into the plug-in may take after load
    bool Json = false;                  // info, get, set, watch
    bool Verbose = false;               // every driver call the host makes, on standard error
    bool Sandbox = false;               // the plug-in under Landlock (session/Sandbox.hpp)
    PropertyTarget Target;              // get, set
    std::vector<std::string> Values;    // set
    RunOptions Run;
    DemoOptions Demo;
    CheckOptions Check;
    WatchOptions Watch;
};

}  // namespace halhost
