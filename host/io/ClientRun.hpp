// ClientRun: one IO run of simulated clients on the session's devices: the host clock is
// chosen first (before the bundle is loaded), then the clients are added to their devices, IO is
// started, the runner of the chosen clock runs the cycles (with the control thread able to step
// in between cycles), and IO is stopped. Main thread.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "cli/HostOptions.hpp"
#include "io/AudioClients.hpp"
#include "io/DeviceIo.hpp"
#include "io/VirtualClock.hpp"
#include "plugin/Session.hpp"

namespace halhost
{

// The process's host clock for a command. Virtual: a VirtualClock, installed and kept for the
// life of the process (the plug-in may read the clock until exit). Real: the monotonic clock
// in the given timebase. Call before Session::Open.
struct HostClock
{
    ClockKind Kind = ClockKind::Real;
    Timebase HostTimebase;
    VirtualClock* Virtual = nullptr;  // set for ClockKind::Virtual
};
HostClock InstallHostClock(ClockKind kind, Timebase timebase);

struct ClientPlan
{
    AudioObjectID Device = kAudioObjectUnknown;
    std::shared_ptr<PlaySource> Play;    // an output device's client
    std::shared_ptr<RecordSink> Record;  // an input device's client
};

// What one device did in the run.
struct DeviceRun
{
    AudioObjectID Device = kAudioObjectUnknown;
    std::string Name;
    double FirstInputSample = 0.0;
    double FirstOutputSample = 0.0;
    std::uint32_t InputSafety = 0;
    std::uint32_t OutputSafety = 0;
    std::uint64_t Cycles = 0;
    std::uint64_t Resyncs = 0;  // late wake-ups that skipped cycles (real time only)
};

// Runs `frames` frames of IO for the clients; client IDs are 1, 2, ... in plan order. Throws
// HostError when a device refuses to start.
std::vector<DeviceRun> RunClients(Session& session,
                                  const std::vector<ClientPlan>& plans,
                                  const IoOptions& options,
                                  const HostClock& clock,
                                  std::uint64_t frames);

}  // namespace halhost
