// DeviceIo: IO of one device as the audio server runs it. On the control thread: clients are
// added (AddDeviceClient), WillDoIOOperation is asked for every operation at start, StartIO is
// called once per client (the plug-in counts them), buffers are sized, and the first cycle is
// placed on a grid of B frames. On the IO thread: each cycle asks GetZeroTimeStamp, fills the
// cycle's times (CycleTiming) and runs the operations in order (Begin(Cycle), per client
// ReadInput/ConvertInput/ProcessInput and the client's own work, per client
// ProcessOutput/MixOutput, then ProcessMix/ConvertMix/WriteMix of the summed mix, End(Cycle)),
// each bracketed by Begin/EndIOOperation and only where WillDo said yes. Operations of the device
// as a whole (Thread, Cycle and the mix operations) carry the host's own client ID 0. Cycles are
// scheduled from the device's clock as the server models it (ClockModel): each new stamp moves
// the estimated rate and anchor; stamps that break the rules, and failed operations, are noted
// as findings; a new timeline re-places the cycle grid on it while the host's frame count
// (what clients play and record by) goes on.
// Clients have lifetimes: one that joins at frame J of the run is added (AddDeviceClient) and
// started (StartIO) before the first cycle at or after J, one that leaves at frame L is stopped
// (StopIO) and removed (RemoveDeviceClient) before the first cycle at or after L, both on the IO
// thread between two cycles (RunLifetimes). A client's recording holds silence outside its
// lifetime (its frames stay where sample time puts them), its sound is played only inside it.
// A device none of whose clients is started runs no cycle: its grid and the run's frame count go
// on. A client may change the device's B from a frame on (as the server does when a client sets
// 'fsiz'): buffers are sized at Start for the largest B of the run, so the change allocates
// nothing; clients' frames follow the cycles' own (input at N - B - input offset, output at
// N + B + output offset, with the B of the cycle), so the loopback delay is 2B + both offsets
// of the B in force.
// RunCycle and RunLifetimes never allocate or lock on the host's side, unless a moment observer
// is set (check's, in virtual time, where the lifetimes run on its own thread between cycles).
#pragma once
#include <CoreAudio/AudioServerPlugIn.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "audio/GapLog.hpp"
#include "audio/StreamFormat.hpp"
#include "core/CallRecord.hpp"
#include "core/CfRef.hpp"
#include "io/ClockModel.hpp"
#include "io/Clocks.hpp"
#include "io/CycleTiming.hpp"
#include "io/PlaySource.hpp"
#include "io/RecordSink.hpp"
#include "props/ObjectTree.hpp"
#include "rules/Findings.hpp"

namespace halhost
{

// When a client is there, in frames of the run from the first cycle (the host's frame count).
struct ClientLifetime
{
    std::int64_t JoinFrame = 0;  // added and started before the first cycle at or after it
    std::int64_t LeaveFrame =
        -1;  // stopped and removed before the first cycle at or after it; -1: never
};

// A client setting its device's buffer frame size: cycles of `Frames` from the first cycle at
// or after `AtFrame` on.
struct BufferChange
{
    std::int64_t AtFrame = 0;
    std::uint32_t Frames = 0;
};

// A call that starts or ends a client's IO on the device, made: `check` reads the device's
// configuration again after each.
struct IoMoment
{
    enum class Kind : std::uint8_t
    {
        ClientAdded,    // AddDeviceClient
        Started,        // StartIO
        Stopped,        // StopIO
        ClientRemoved,  // RemoveDeviceClient
    };
    Kind What = Kind::ClientAdded;
    AudioObjectID Device = kAudioObjectUnknown;
    std::uint32_t Client = 0;
    std::int64_t Frame = 0;  // of the run, as FramesRun says
};
// Called on the thread that made the call (the command's, the control thread, or the
// virtual-time scheduler between cycles); must not throw.
using IoMomentObserver = std::function<void(const IoMoment&)>;

class DeviceIo
{
public:
    // Cycles of `geometry` (empty offsets: the device's own), timed in host ticks of `timebase`.
    DeviceIo(AudioServerPlugInDriverRef driver,
             const DeviceNode& device,
             const CycleGeometry& geometry,
             Timebase timebase = {});
    DeviceIo(const DeviceIo&) = delete;
    DeviceIo& operator=(const DeviceIo&) = delete;
    ~DeviceIo();

    // Control thread, before Start. The client plays `play` (output devices) or records into
    // `record` (input devices).
    void AddClient(std::uint32_t clientID,
                   std::shared_ptr<PlaySource> play,
                   std::shared_ptr<RecordSink> record);
    // The same for a client that joins and leaves at its own frames.
    void AddClient(std::uint32_t clientID,
                   std::shared_ptr<PlaySource> play,
                   std::shared_ptr<RecordSink> record,
                   const ClientLifetime& lifetime);
    // Control thread, before Start: B changes to `change.Frames` from `change.AtFrame` on.
    void ChangeBufferFrames(const BufferChange& change);
    // The largest B of the run (what buffers are sized for).
    std::uint32_t LargestBufferFrames() const noexcept;
    // Control thread, before Start. Cycles then make the same driver calls, and the client's own
    // work, without the host's: no mix bus (the one client's output is the mix the device gets),
    // no peak levels, and no clock model (each cycle's stamp is asked for, not smoothed: cycles
    // stay on the grid placed by Prime). For benchmarks that time the driver as the host drives
    // it; one client.
    void OmitHostWork() { hostWork_ = false; }
    // Control thread, before Start: told of every AddDeviceClient, StartIO, StopIO and
    // RemoveDeviceClient made. Not for IO threads that run in real time (it makes property calls).
    void SetMomentObserver(IoMomentObserver observer) { observer_ = std::move(observer); }
    // Control thread, before Start: the host clock's first tick (a virtual clock's start), before
    // which no stamp's host time can lie.
    void SetEarliestHostTime(std::uint64_t ticks);
    // Control thread, before Start: a client the plug-in refuses at Start is a finding
    // (call-failed) and takes no part, the others go on, instead of an end of IO.
    void NoteRefusedClients() { refusalsAreFindings_ = true; }
    // Control thread. Adds the clients to the device, asks WillDo, sizes buffers and starts IO.
    // Throws HostError naming the device when the plug-in refuses a client (unless
    // NoteRefusedClients).
    void Start();
    // Control thread. Places the first cycle after host time `nowHost` and sets how many frames
    // to run. Call after Start.
    void Prime(std::uint64_t nowHost, std::uint64_t frames);
    // Control thread. The same with the first cycle's sample time N given: its input then starts
    // at N - B - input offset and its output at N + B + output offset. For IO at a chosen sample
    // time (the plug-in tests); Prime is this on the grid point after `nowHost`.
    void PrimeAt(double firstCycleSample, std::uint64_t frames);
    // Control thread (or between cycles, when the device left the device list): stops IO and
    // removes the clients; no more cycles run. Idempotent.
    void Stop();
    // Control thread, between cycles (the runner parked): after a configuration change the
    // device performed, with IO stopped on it: the device as re-read, its buffers, WillDo
    // answers and clock taken again, and IO started again.
    void Reconfigure(const DeviceNode& device);
    // Control thread, between cycles: StopIO for every client before the change is performed.
    void StopForChange();
    std::uint64_t ConfigurationChanges() const { return configurationChanges_; }

    // IO thread. The host time the next cycle is due: on the device's line, but never more
    // than kMostBuffersToNextWake buffers (at the nominal rate) after the last cycle's.
    static constexpr double kMostBuffersToNextWake = 4.0;
    std::uint64_t NextWakeHostTime() const noexcept;
    bool Finished() const noexcept;
    // Between two cycles, before the next one: the joins, leaves and B changes due by then.
    void RunLifetimes() noexcept;
    void RunCycle() noexcept;
    // After a late wake-up (or a sleep): moves to the first grid point after `nowHost` (the
    // cycle counter starts again at 1). What falls in the gap stays silent.
    void Resync(std::uint64_t nowHost, ResyncCause cause = ResyncCause::Late) noexcept;
    void BeginThread() noexcept;
    void EndThread() noexcept;
    // The virtual-time scheduler, between cycles: until every client's audio is at hand.
    void WaitClientsReady();
    // Right after a cycle, on the IO thread: wakes the clients' disk threads that have work.
    void NudgeClients() noexcept;

    AudioObjectID ID() const { return device_.ID; }
    const DeviceNode& Device() const { return device_; }
    const CycleModel& Model() const { return model_; }
    const CycleGeometry& Geometry() const { return model_.Geometry; }
    bool Active() const noexcept { return active_.load(std::memory_order_acquire); }
    // The peak level since the last call (any thread).
    float TakePeak() noexcept { return peak_.exchange(0.0f, std::memory_order_relaxed); }
    std::uint64_t CyclesRun() const noexcept { return cycles_.load(std::memory_order_relaxed); }
    // Frames of the cycles run so far (any thread; B may change mid-run).
    std::uint64_t FramesCycled() const noexcept
    {
        return framesCycled_.load(std::memory_order_relaxed);
    }
    // How many times a late wake-up made this device skip to the next grid point.
    std::uint64_t Resyncs() const noexcept { return resyncs_.load(std::memory_order_relaxed); }
    // The frames those skips lost, from the first cycle on (the same frames of the recording or
    // of the played sound); read after IO has stopped.
    const GapLog& Skipped() const { return skipped_; }
    // The server's model of the device's clock, every resync with its cause and the rules the
    // device broke while IO ran; read after IO has stopped.
    const ClockModel& Clock() const { return clock_; }
    const ResyncLog& ResyncHistory() const { return resyncLog_; }
    const FindingLog& Findings() const { return findings_; }
    // IO thread, after a cycle: a cycle that took `micros` of real time against `allowed`.
    void NoteCycleTooLong(double micros, double allowed) noexcept;
    // Frames run so far from the first cycle (IO thread, or after IO).
    std::int64_t FramesRun() const noexcept
    {
        return static_cast<std::int64_t>(nextSample_ + shift_ - firstSample_);
    }
    // The sample time of the first cycle's input and output (valid after Prime).
    // With the B in force: after a change of B the clients' frames go on without a break or
    // an overlap, so these move by the change (output by new - old, input by old - new).
    double FirstInputSample() const
    {
        return firstSample_ - model_.Geometry.BufferFrames - model_.Geometry.InputOffset();
    }
    double FirstOutputSample() const
    {
        return firstSample_ + model_.Geometry.BufferFrames + model_.Geometry.OutputOffset();
    }

private:
    // The driver for one call on this device, marked with the cycle it is made in.
    MarkedDriver Driver(DriverCall call) const noexcept
    {
        return MarkedDriver(call, driver_, device_.ID, cycles_.load(std::memory_order_relaxed));
    }
    // The clock model started on a fresh zero time stamp (the host's frame count goes on);
    // false, with a finding and the device stopped, when the stamp cannot be had or used.
    bool StartClock();
    void PlaceFirstCycle(double firstCycleSample, std::uint64_t frames);
    struct OpPlan
    {
        bool Will = false;
        bool InPlace = true;
    };
    // The cycle after which the answers are asked again.
    static constexpr std::uint64_t kWillDoRecheckCycle = 4;
    struct StreamIo
    {
        StreamNode Stream;
        SampleEncoding Encoding = SampleEncoding::Float32;
        std::vector<std::uint8_t> Main;
        std::vector<std::uint8_t> Secondary;
        std::vector<float> Mix;  // output streams: the clients' sum
        bool Input = false;
    };
    struct Client
    {
        std::uint32_t ID = 0;
        std::shared_ptr<PlaySource> Play;
        std::shared_ptr<RecordSink> Record;
        OpPlan ReadInput, ConvertInput, ProcessInput, ProcessOutput, MixOutput;
        ClientLifetime Lifetime;
        CfRef<CFStringRef> BundleID;  // made when added to the plan, not on the IO thread
        bool Added = false;
        bool Started = false;
        bool Left = false;
    };
    // AddDeviceClient, its WillDo answers, StartIO; false (and a finding) when refused.
    bool Join(Client& client) noexcept;
    void Leave(Client& client) noexcept;
    void AskClientPlans(Client& client);
    void StoreSilence(Client& client) noexcept;

    OpPlan AskWillDo(std::uint32_t clientID, std::uint32_t operation) const;
    void RunOp(std::uint32_t clientID,
               std::uint32_t operation,
               const OpPlan& plan,
               bool inputStreams) noexcept;
    void RunInputs(Client& client) noexcept;
    bool RunClientOutputs(Client& client) noexcept;
    void RunMix() noexcept;
    void TakeStamp() noexcept;
    void BuildStreams();
    void AskPlans();
    // Between two cycles, once: asks WillDoIOOperation again and notes any answer that changed.
    void RecheckWillDo() noexcept;
    void RecheckOne(std::uint32_t clientID,
                    std::uint32_t operation,
                    const OpPlan& atStart) noexcept;
    void NoteFailure(std::uint32_t operation, OSStatus status) noexcept;
    void NoteMoment(IoMoment::Kind kind, std::uint32_t clientID) noexcept;
    void NoteFailure(std::uint32_t operation, OSStatus status, std::uint32_t clientID = 0) noexcept;
    void NoteCallFailed(FailedCall call, std::uint32_t clientID, OSStatus status) noexcept;
    // The verdict on the rate of the timeline in force, noted (once a timeline).
    void JudgeTimeline() noexcept;

    AudioServerPlugInDriverRef driver_;
    DeviceNode device_;
    CycleGeometry requested_;
    Timebase timebase_;
    std::uint64_t configurationChanges_ = 0;
    CycleModel model_;
    std::vector<Client> clients_;
    std::vector<StreamIo> streams_;
    std::vector<BufferChange> changes_;  // in frame order; those done are passed
    std::size_t nextChange_ = 0;
    std::vector<float> silence_;  // the largest B of the widest input stream, for absent recorders
    OpPlan thread_, cycle_, processMix_, convertMix_, writeMix_;
    bool hostWork_ = true;
    bool refusalsAreFindings_ = false;
    IoMomentObserver observer_;

    ClockModel clock_;
    std::uint64_t earliestHost_ = 0;
    ResyncLog resyncLog_;
    FindingLog findings_;
    // From the device's timeline to the host's frame count: changes when a new timeline starts.
    double shift_ = 0.0;
    ReportedZeroTimeStamp zts_;
    AudioServerPlugInIOCycleInfo info_{};
    std::uint64_t counter_ = 1;
    double firstSample_ = 0.0;
    double gridStart_ = 0.0;  // in the host's frame count: where the grid of the B in force starts
    double nextSample_ = 0.0;
    double endSample_ = 0.0;
    std::uint64_t lastWake_ = 0;  // the host time the last cycle was due (0: none yet)
    std::atomic<bool> active_{false};
    std::atomic<float> peak_{0.0f};
    std::atomic<std::uint64_t> cycles_{0};
    std::atomic<std::uint64_t> framesCycled_{0};
    std::atomic<std::uint64_t> resyncs_{0};
    GapLog skipped_;
};

}  // namespace halhost
