// IoDrive: what makes the devices' cycles happen. Two loops, one per clock: in real time one IO
// thread per device sleeps until its next cycle's host time (a late wake-up skips to the next
// grid point); in virtual time one scheduler thread advances the installed virtual clock to the
// next cycle's host time and runs every device due then, in a fixed order, as fast as the CPU
// allows, so a pass is the same for the same command line. Both park at the cycle gate between
// cycles, so the control thread can change configuration safely, and return when every device
// has run its frames or was stopped. Above them, one pass of simulated clients on the session's
// devices, on the clock the session installed: the clients are added to their devices, IO is
// started, the loop of that clock runs the cycles, and IO is stopped. Called from the command's
// (main) thread. Clients join and leave, and B changes, at the frames their plans give,
// between cycles on the runner's own thread (DeviceIo::RunLifetimes).
#pragma once
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "io/Clocks.hpp"
#include "io/CycleGate.hpp"
#include "io/DeviceIo.hpp"
#include "io/PlaySource.hpp"
#include "io/RecordSink.hpp"
#include "session/Session.hpp"

namespace halhost
{

// A system sleep in virtual time: `Ticks` of host time pass at once when the next cycle is due
// at or after host time `AtHost`; every device resynchronises after it.
struct SleepPlan
{
    std::uint64_t AtHost = 0;
    std::uint64_t Ticks = 0;
};

void RunVirtualTime(const std::vector<DeviceIo*>& devices,
                    VirtualClock& clock,
                    CycleGate& gate,
                    const std::optional<SleepPlan>& sleep = std::nullopt);

void RunRealTime(const std::vector<DeviceIo*>& devices, Timebase timebase, CycleGate& gate);

struct ClientPlan
{
    ClientPlan() = default;
    ClientPlan(AudioObjectID device,
               std::shared_ptr<PlaySource> play,
               std::shared_ptr<RecordSink> record,
               ClientLifetime lifetime = {},
               std::optional<BufferChange> setsBufferFrames = std::nullopt)
        : Device(device),
          Play(std::move(play)),
          Record(std::move(record)),
          Lifetime(lifetime),
          SetsBufferFrames(setsBufferFrames)
    {
    }

    AudioObjectID Device = kAudioObjectUnknown;
    std::shared_ptr<PlaySource> Play;    // an output device's client
    std::shared_ptr<RecordSink> Record;  // an input device's client
    ClientLifetime Lifetime;             // from the first cycle to the end by default
    // The client sets its device's buffer frame size ('fsiz') at a frame of the run.
    std::optional<BufferChange> SetsBufferFrames;
};

// What one device did in a PlayAndRecord pass.
struct DeviceIoReport
{
    AudioObjectID Device = kAudioObjectUnknown;
    CycleGeometry Geometry;         // the device's offsets filled in
    std::uint64_t Resyncs = 0;      // late wake-ups that skipped cycles (real time only)
    GapLog Skipped;                 // the frames those skips lost, from the first cycle on
    std::int64_t FramesRun = 0;     // from the first cycle to where IO ended
    std::int64_t WithdrawnAt = -1;  // the frame at which the plug-in withdrew it, or -1
    ClockAlgorithm Algorithm = ClockAlgorithm::SimpleIIR;  // the 'clok' the model ran
    std::uint32_t Period = 0;                              // 'ring'
    double PpmOffNominal = 0.0;           // the estimated rate at the end, off the nominal one
    std::vector<ResyncEvent> ResyncList;  // every resync with its cause (the first ResyncLog::kMax)
    std::uint64_t ResyncCount = 0;        // all of them
    std::vector<Finding> Findings;        // the rules the device broke while IO ran
    std::uint64_t ConfigurationChanges = 0;  // performed with IO stopped and started again
};

// How long a pass runs on each device: `Seconds` at the device's own rate, or else `Frames`
// whatever the rate. No limit: until interrupted (SIGINT, SIGTERM) or withdrawn.
struct RunLength
{
    std::optional<double> Seconds;
    std::uint64_t Frames = 0;
    bool Unlimited = false;

    std::uint64_t FramesAt(double rate) const
    {
        if (Unlimited)
            return std::uint64_t{1} << 62;
        return Seconds ? static_cast<std::uint64_t>(std::llround(*Seconds * rate)) : Frames;
    }
};

// Runs IO of `length` for the clients; client IDs are 1, 2, ... in plan order. Ends early, with
// every device stopped, on SIGINT or SIGTERM while an InterruptScope is installed. A client the
// plug-in refuses (AddDeviceClient, StartIO) is a finding of its device's report (call-failed,
// or start-refused for a further client of a running device); the others go on. `moments` is
// told of every client's AddDeviceClient, StartIO, StopIO and RemoveDeviceClient
// (DeviceIo::SetMomentObserver); virtual time only, where the joins and leaves run on the
// caller's thread between cycles, never on a real IO thread. `watch`: how the IO thread's
// conduct inside driver calls is watched (DeviceIo::WatchConduct).
std::vector<DeviceIoReport> PlayAndRecord(
    Session& session,
    const std::vector<ClientPlan>& plans,
    const CycleGeometry& geometry,
    const RunLength& length,
    const std::optional<SystemSleep>& sleep = std::nullopt,
    const IoMomentObserver& moments = {},
    ConductWindow::Watch watch = ConductWindow::Watch::Counted);

}  // namespace halhost
