/*
 * Drives one device's IO through the driver interface, from adding clients to removing them. Start
 * sizes the buffers, adds clients, asks the WillDo plans and starts IO; Prime or PrimeAt then
 * places the first cycle, and RunCycle takes a stamp, fills info_ and passes the stream buffers
 * through the input and output operations. RunLifetimes, Resync and Reconfigure change state that
 * a cycle reads, so they belong between cycles. nextSample_ is in the device's sample time, while
 * nextSample_ + shift_ is the host's own frame count, which runs on when the device begins a new
 * timeline.
 */
#include "io/DeviceIo.hpp"

#include <mach/mach_time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/CallRecord.hpp"
#include "core/CfRef.hpp"
#include "core/HostError.hpp"
#include "io/Peak.hpp"
#include "props/FourCC.hpp"
#include "rules/DeviceNumbers.hpp"

namespace halhost
{
namespace
{

constexpr std::uint32_t kHostClient = kAudioServerPlugInHostClientID;

// Throws, so it serves setup only; the cycle methods are noexcept and report through findings_
// instead.
[[noreturn]] void Fail(const DeviceNode& device, const std::string& why)
{
    throw HostError(ExitCode::Failure,
                    "device \"" + device.Name + "\" (" + device.UID + "): " + why);
}

// RemoveDeviceClient for a client of ours.
void RemoveClient(AudioServerPlugInDriverRef driver, AudioObjectID device, std::uint32_t clientID)
{
    // The status is dropped, so that taking down the remaining clients goes on whatever the driver
    // answers.
    AudioServerPlugInClientInfo info{};
    info.mClientID = clientID;
    info.mProcessID = getpid();
    info.mIsNativeEndian = 1;
    MarkedDriver(DriverCall::RemoveDeviceClient, driver, device)
        ->RemoveDeviceClient(driver, device, &info);
}

double NominalTicksOf(const DeviceNode& device, Timebase timebase)
{
    // A rate of zero or less would give an infinite or negative tick length, so 48000 stands in
    // for it.
    const double rate = device.SampleRate > 0.0 ? device.SampleRate : 48000.0;
    return NominalTicksPerFrame(timebase.Numer, timebase.Denom, rate);
}

}  // namespace

// requested_ keeps the geometry as it was asked for, with empty offsets left empty, so that
// Reconfigure can fill them from the device's new values. model_ holds the filled-in geometry that
// the cycles use.
DeviceIo::DeviceIo(AudioServerPlugInDriverRef driver,
                   const DeviceNode& device,
                   const CycleGeometry& geometry,
                   Timebase timebase)
    : driver_(driver),
      device_(device),
      requested_(geometry),
      timebase_(timebase),
      clock_(ClockAlgorithmOf(device.ClockAlgorithm),
             device.ZeroTimeStampPeriod,
             NominalTicksOf(device, timebase))
{
    model_.Geometry =
        geometry.WithDeviceOffsets(device.Input.SafetyOffset, device.Output.SafetyOffset);
    model_.HostTicksPerFrame = clock_.NominalTicksPerFrame();
    clock_.JudgeRate(device.ClockIsStable);
}

void DeviceIo::SetEarliestHostTime(std::uint64_t ticks)
{
    // Kept here as well as in the model, because Reconfigure replaces clock_ and has to hand the
    // value on.
    earliestHost_ = ticks;
    clock_.SetEarliestHostTime(ticks);
}

// Closes the rate verdict of the timeline in force and files it under the current cycle count,
// since the model leaves Cycle at 0. It has to run before clock_ is replaced, or that timeline's
// first and last stamps are lost.
void DeviceIo::JudgeTimeline() noexcept
{
    if (const std::optional<IoFinding> rate = clock_.FinishTimeline())
    {
        IoFinding finding = *rate;
        finding.Cycle = cycles_.load(std::memory_order_relaxed);
        findings_.Add(finding);
    }
}

DeviceIo::~DeviceIo()
{
    // Stop clears Started and Added as it goes, so a second Stop, here after an explicit one,
    // makes no further StopIO or RemoveDeviceClient call.
    Stop();
}

void DeviceIo::AddClient(std::uint32_t clientID,
                         std::shared_ptr<PlaySource> play,
                         std::shared_ptr<RecordSink> record)
{
    AddClient(clientID, std::move(play), std::move(record), ClientLifetime{});
}

// Only records the client. The driver hears of it in Start when its JoinFrame is 0 or less,
// otherwise from RunLifetimes once that frame is reached. The bundle ID depends on whether there
// is a play source, so a client that both plays and records goes by the player's.
void DeviceIo::AddClient(std::uint32_t clientID,
                         std::shared_ptr<PlaySource> play,
                         std::shared_ptr<RecordSink> record,
                         const ClientLifetime& lifetime)
{
    Client client;
    client.ID = clientID;
    client.BundleID =
        MakeCfString(play ? "org.quendrel.hal-host.player" : "org.quendrel.hal-host.recorder");
    client.Play = std::move(play);
    client.Record = std::move(record);
    client.Lifetime = lifetime;
    clients_.push_back(std::move(client));
}

// Keeps changes_ sorted by AtFrame, which RunLifetimes relies on as it walks the list once with
// nextChange_. Changes have to be entered before Start, because BuildStreams sizes the buffers
// from this list.
void DeviceIo::ChangeBufferFrames(const BufferChange& change)
{
    if (change.Frames == 0)
        Fail(device_, "a buffer frame size of 0");
    // upper_bound puts a change after those already held for the same frame, so the one entered
    // last is applied last and wins: 256 and then 1024, both at frame 4800, leave 1024 in force.
    changes_.insert(std::upper_bound(changes_.begin(), changes_.end(), change,
                                     [](const BufferChange& a, const BufferChange& b)
                                     { return a.AtFrame < b.AtFrame; }),
                    change);
}

// Includes the requested size, which is in force until the first change is due.
std::uint32_t DeviceIo::LargestBufferFrames() const noexcept
{
    std::uint32_t largest = requested_.BufferFrames;
    for (const BufferChange& change : changes_)
        largest = std::max(largest, change.Frames);
    return largest;
}

// Asks the driver whether it does an operation for this client, and whether in place. If the call
// fails, the plan keeps its default values and the driver's output variables are not looked at.
DeviceIo::OpPlan DeviceIo::AskWillDo(std::uint32_t clientID, std::uint32_t operation) const
{
    Boolean will = 0;
    Boolean inPlace = 1;
    OpPlan plan;
    if (Driver(DriverCall::WillDoIOOperation)
            ->WillDoIOOperation(driver_, device_.ID, clientID, operation, &will, &inPlace) == 0)
    {
        plan.Will = will != 0;
        plan.InPlace = inPlace != 0;
    }
    return plan;
}

void DeviceIo::BuildStreams()
{
    // Reconfigure comes through here again, and its new formats may need other sizes, so the old
    // buffers go first.
    streams_.clear();
    for (const StreamNode& stream : device_.Streams)
    {
        StreamIo io;
        io.Stream = stream;
        io.Input = stream.Direction == 1;
        std::string why;
        if (!NativeEncoding(stream.PhysicalFormat, io.Encoding, why))
            Fail(device_, "stream " + std::to_string(stream.ID) + ": " + why);
        // For the largest B of the run: a change of B between cycles allocates nothing.
        const std::uint32_t largest = LargestBufferFrames();
        const std::size_t bytes = StreamBufferBytes(stream.PhysicalFormat, largest);
        io.Main.assign(bytes, 0);
        io.Secondary.assign(bytes, 0);
        const std::size_t samples =
            static_cast<std::size_t>(largest) * stream.PhysicalFormat.mChannelsPerFrame;
        // Output streams get a float accumulator for the host's mix. Input streams share one block
        // of silence, grown to the widest of them, which StoreSilence hands to recorders whose
        // client is not running.
        if (!io.Input)
            io.Mix.assign(samples, 0.0f);
        else if (silence_.size() < samples)
            silence_.assign(samples, 0.0f);
        streams_.push_back(std::move(io));
    }
}

// Fills the plans that RunOp and the cycle brackets consult. Clients not yet added are passed over
// here; Join asks for theirs when they come.
void DeviceIo::AskPlans()
{
    // Asked once, before any cycle, as the server does when it starts IO.
    thread_ = AskWillDo(kHostClient, kAudioServerPlugInIOOperationThread);
    cycle_ = AskWillDo(kHostClient, kAudioServerPlugInIOOperationCycle);
    processMix_ = AskWillDo(kHostClient, kAudioServerPlugInIOOperationProcessMix);
    convertMix_ = AskWillDo(kHostClient, kAudioServerPlugInIOOperationConvertMix);
    writeMix_ = AskWillDo(kHostClient, kAudioServerPlugInIOOperationWriteMix);
    JudgePlan(kHostClient, kAudioServerPlugInIOOperationWriteMix, writeMix_);
    for (Client& client : clients_)
        if (client.Added)
            AskClientPlans(client);
}

void DeviceIo::AskClientPlans(Client& client)
{
    client.ReadInput = AskWillDo(client.ID, kAudioServerPlugInIOOperationReadInput);
    client.ConvertInput = AskWillDo(client.ID, kAudioServerPlugInIOOperationConvertInput);
    client.ProcessInput = AskWillDo(client.ID, kAudioServerPlugInIOOperationProcessInput);
    client.ProcessOutput = AskWillDo(client.ID, kAudioServerPlugInIOOperationProcessOutput);
    client.MixOutput = AskWillDo(client.ID, kAudioServerPlugInIOOperationMixOutput);
    JudgePlan(client.ID, kAudioServerPlugInIOOperationReadInput, client.ReadInput);
    JudgePlan(client.ID, kAudioServerPlugInIOOperationMixOutput, client.MixOutput);
}

// A missing required operation is one finding and an operation not done in place is another. A
// plain no to an optional operation is no finding, and the in-place answer counts only when the
// device will do the operation.
void DeviceIo::JudgePlan(std::uint32_t clientID,
                         std::uint32_t operation,
                         const OpPlan& plan) noexcept
{
    // [SPI]: ReadInput is required of a device with input streams, WriteMix of one with output
    // streams; ReadInput, MixOutput and WriteMix are always done in place.
    const bool required =
        (operation == kAudioServerPlugInIOOperationReadInput && device_.HasInput()) ||
        (operation == kAudioServerPlugInIOOperationWriteMix && device_.HasOutput());
    Rule broken;
    if (required && !plan.Will)
        broken = Rule::IoOperationRequired;
    else if (plan.Will && !plan.InPlace)
        broken = Rule::IoOperationNotInPlace;
    else
        return;
    if (!FirstTime(broken, DriverCall::WillDoIOOperation, operation))
        return;
    IoFinding finding;
    finding.What = broken;
    finding.Call = DriverCall::WillDoIOOperation;
    finding.Client = clientID;
    finding.Operation = operation;
    findings_.Add(finding);
}

// Lets a finding through once per rule and operation without allocating. Each slot of noted_ is a
// 16-bit set: the operation's low four bits choose the bit, and GetZeroTimeStamp, which has no
// operation, takes bit 15. The call is otherwise not part of the key, so the Begin, Do and End of
// one operation share a bit.
bool DeviceIo::FirstTime(Rule rule, DriverCall call, std::uint32_t operation) noexcept
{
    const std::uint16_t bit = call == DriverCall::GetZeroTimeStamp
                                  ? std::uint16_t{1u << 15}
                                  : static_cast<std::uint16_t>(1u << (operation & 15u));
    std::uint16_t& seen = noted_[static_cast<std::size_t>(rule) % noted_.size()];
    if ((seen & bit) != 0)
        return false;
    seen = static_cast<std::uint16_t>(seen | bit);
    return true;
}

std::uint32_t DeviceIo::StartedClients() const noexcept
{
    std::uint32_t started = 0;
    for (const Client& client : clients_)
        started += client.Started ? 1 : 0;
    return started;
}

// Runs one driver call inside a conduct window and returns its status unchanged. The window is
// closed before the counts are judged, so the host's own work on the findings stays outside it.
// With the watch off, the call goes straight through.
template <typename Invoke>
OSStatus DeviceIo::Watched(DriverCall call,
                           std::uint32_t clientID,
                           std::uint32_t operation,
                           Invoke&& driverCall) noexcept
{
    if (watch_ == ConductWindow::Watch::Off)
        return driverCall();
    conduct_.Open(watch_, &kitLock_);
    const OSStatus status = driverCall();
    if (const ConductCounts& seen = conduct_.Close(); seen.Any())
        JudgeConduct(call, clientID, operation, seen);
    return status;
}

void DeviceIo::JudgeConduct(DriverCall call,
                            std::uint32_t clientID,
                            std::uint32_t operation,
                            const ConductCounts& seen) noexcept
{
    // The kit's lock counts are summed before the once-only filter in note, because NoteKitLocks
    // reports totals for the whole pass.
    kitIoLocks_ += seen.KitIoLocks;
    kitLookupLocks_ += seen.KitLookupLocks;
    kitLockWaits_ += seen.KitLockWaits;
    const auto note = [&](Rule rule, std::uint64_t count, std::uint64_t more)
    {
        if (!FirstTime(rule, call, operation))
            return;
        IoFinding finding;
        finding.What = rule;
        finding.Cycle = cycles_.load(std::memory_order_relaxed);
        finding.Call = call;
        finding.Client = clientID;
        finding.Operation = operation;
        finding.Tally = count;
        // Before carries a second count where a rule has one: 3 allocations and 2 frees in a call
        // are reported as Tally 3 and Before 2.
        finding.Before = more;
        findings_.Add(finding);
    };
    if (seen.Switches > 0)
        note(Rule::IoBlocks, seen.Switches, 0);
    if (seen.Allocations + seen.Frees > 0)
        note(Rule::IoAllocates, seen.Allocations, seen.Frees);
    if (seen.Locks > 0)
        note(Rule::IoLocks, seen.Locks, 0);
    if (seen.HostCalls != 0)
        note(Rule::IoHostCall, seen.HostCalls, 0);
}

void DeviceIo::NoteKitLocks() noexcept
{
    // Once a pass, as a figure a cycle: every cycle of a kit device takes them alike. Said
    // where every rule is asked for (check); a plain run reports what breaks a rule only.
    if (watch_ != ConductWindow::Watch::Everything || kitLocksNoted_ ||
        kitIoLocks_ + kitLookupLocks_ == 0 || stampedCycles_ == 0)
        return;
    kitLocksNoted_ = true;
    IoFinding finding;
    finding.What = Rule::IoKitLock;
    // Cycle holds a number of cycles here, not a position, so that the totals can be divided by
    // it: 2000 locks over 1000 cycles are 2 a cycle.
    finding.Cycle = stampedCycles_;
    finding.Tally = kitIoLocks_;
    finding.Host = kitLookupLocks_;
    finding.Before = kitLockWaits_;
    findings_.Add(finding);
}

// Brings the device to the point where cycles can run, in the order the driver has to see: clients
// added, operations asked about, then IO started. If it throws part way, the Added and Started
// flags show what has to be undone, and Stop goes by them.
void DeviceIo::Start()
{
    // Without the host's mix, the client's samples stay in the stream's main buffer and go
    // straight on to the mix operations; a second client would overwrite them.
    if (!hostWork_ && clients_.size() != 1)
        Fail(device_, "without the host's mix a device takes exactly one client");
    // Nothing of IO is computed from a number out of the arithmetic's range.
    if (const std::vector<NumberFault> faults = DeviceNumberFaults(device_); !faults.empty())
        Fail(device_, NumberFaultText(faults.front()));
    BuildStreams();
    // Those there from the start; the others join between cycles (RunLifetimes).
    for (Client& client : clients_)
    {
        // A client due later stays out of both loops, since Added is still false when the second
        // one looks.
        if (client.Lifetime.JoinFrame > 0)
            continue;
        AudioServerPlugInClientInfo info{};
        info.mClientID = client.ID;
        info.mProcessID = getpid();
        info.mIsNativeEndian = 1;
        info.mBundleID = client.BundleID.Get();
        const OSStatus status =
            Driver(DriverCall::AddDeviceClient)->AddDeviceClient(driver_, device_.ID, &info);
        // Whether a refusal ends the run or becomes a finding is a setting. As a finding, it
        // leaves Added false, so this client is neither asked about nor started.
        if (status != 0 && !refusalsAreFindings_)
            Fail(device_, "AddDeviceClient failed with " + StatusText(status));
        if (status != 0)
        {
            // A finding, not an end: the other clients and devices go on.
            NoteCallFailed(DriverCall::AddDeviceClient, client.ID, status);
            continue;
        }
        client.Added = true;
        NoteMoment(IoMoment::Kind::ClientAdded, client.ID);
    }
    // The answers are asked per client ID, so the clients must already be added, and they must be
    // in hand before the first cycle.
    AskPlans();
    for (Client& client : clients_)
    {
        if (!client.Added)
            continue;
        const OSStatus status =
            Driver(DriverCall::StartIO)->StartIO(driver_, device_.ID, client.ID);
        if (status != 0 && !refusalsAreFindings_)
            Fail(device_, "StartIO failed with " + StatusText(status));
        if (status != 0)
        {
            NoteStartRefused(client.ID, status);
            continue;
        }
        client.Started = true;
        NoteMoment(IoMoment::Kind::Started, client.ID);
    }
    // Set even when no client started. RunCycle then only moves the frame count on, which still
    // lets RunLifetimes bring in a client at its frame.
    active_.store(true, std::memory_order_release);
}

// Takes the first stamp and begins the clock model on it. On false the device is already inactive,
// and the caller must not place cycles, because zts_ is then not a line to place them on.
bool DeviceIo::StartClock()
{
    Float64 sample = 0.0;
    UInt64 host = 0;
    UInt64 seed = 0;
    const OSStatus status =
        Driver(DriverCall::GetZeroTimeStamp)
            ->GetZeroTimeStamp(driver_, device_.ID, kHostClient, &sample, &host, &seed);
    const ReportedZeroTimeStamp stamp{sample, host, seed};
    std::optional<IoFinding> unusable = ClockModel::NumberFinding(stamp);
    if (status != 0 || unusable)
    {
        // No timeline to place cycles on: the device takes none.
        if (status != 0)
            NoteCallFailed(DriverCall::GetZeroTimeStamp, kHostClient, status);
        else
        {
            unusable->Cycle = cycles_.load(std::memory_order_relaxed);
            findings_.Add(*unusable);
        }
        active_.store(false, std::memory_order_release);
        return false;
    }
    clock_.Start(stamp);
    // The anchor and its slope are copied together; every time computed for a cycle needs the two
    // to belong to the same line.
    zts_ = clock_.Anchor();
    model_.HostTicksPerFrame = clock_.TicksPerFrame();
    return true;
}

// Starts the clock and puts the first cycle on a multiple of B, between one and two buffers after
// nowHost on the device's line. Keeping nowHost as lastWake_ gives NextWakeHostTime its bound from
// the first cycle on.
void DeviceIo::Prime(std::uint64_t nowHost, std::uint64_t frames)
{
    if (!StartClock())
        return;
    PlaceFirstCycle(FirstCycleSample(SampleTimeAtHost(zts_, nowHost, model_.HostTicksPerFrame),
                                     model_.Geometry.BufferFrames),
                    frames);
    lastWake_ = nowHost;
}

// The caller chooses the first sample here. lastWake_ is not set, and while it is 0
// NextWakeHostTime follows the device's line without a bound.
void DeviceIo::PrimeAt(double firstCycleSample, std::uint64_t frames)
{
    if (!StartClock())
        return;
    PlaceFirstCycle(firstCycleSample, frames);
}

// Resets the frame count's origin, the grid and the cycle counter together. The length is rounded
// up to whole cycles: 1000 frames at B = 512 run as 2 cycles, 1024 frames.
void DeviceIo::PlaceFirstCycle(double firstCycleSample, std::uint64_t frames)
{
    shift_ = 0.0;
    firstSample_ = firstCycleSample;
    nextSample_ = firstSample_;
    gridStart_ = firstSample_;
    const double b = model_.Geometry.BufferFrames;
    endSample_ = firstSample_ + std::ceil(static_cast<double>(frames) / b) * b;
    counter_ = 1;
}

void DeviceIo::StopForChange()
{
    // Its clients stay added: they go on once IO starts again.
    for (Client& client : clients_)
    {
        if (client.Started)
        {
            Driver(DriverCall::StopIO)->StopIO(driver_, device_.ID, client.ID);
            client.Started = false;
            NoteMoment(IoMoment::Kind::Stopped, client.ID);
        }
    }
}

// Stops the clients, takes over the device's new description, rebuilds what came from the old one
// and starts the clients again. The buffers and the clock model are replaced, so no cycle may be
// running. firstSample_, endSample_ and shift_ are left alone, so the run's length and frame count
// carry on across the change.
void DeviceIo::Reconfigure(const DeviceNode& device)
{
    StopForChange();
    device_ = device;
    // RunLifetimes may have changed B since the start, and requested_ still holds the first size.
    // If 512 was asked for and 256 is in force, the device goes on with 256.
    const std::uint32_t inForce = model_.Geometry.BufferFrames;
    model_.Geometry =
        requested_.WithDeviceOffsets(device.Input.SafetyOffset, device.Output.SafetyOffset);
    model_.Geometry.BufferFrames = inForce;
    // What may have changed, read again: formats (the buffers), the WillDo answers, the clock.
    try
    {
        BuildStreams();
    }
    catch (const HostError&)
    {
        // A format the host cannot run: the device takes no more cycles.
        streams_.clear();
        // Going inactive makes Finished true. The clients stay added, and Stop removes them later.
        active_.store(false, std::memory_order_release);
        return;
    }
    AskPlans();
    // Must come before the assignment below, which discards the old timeline's stamps.
    JudgeTimeline();
    clock_ = ClockModel(ClockAlgorithmOf(device.ClockAlgorithm), device.ZeroTimeStampPeriod,
                        NominalTicksOf(device, timebase_));
    // A new model starts with its own defaults, so both settings have to be given to it again.
    clock_.JudgeRate(device.ClockIsStable);
    clock_.SetEarliestHostTime(earliestHost_);
    for (Client& client : clients_)
    {
        // Clients still to join are left for RunLifetimes, and those that have left do not come
        // back.
        if (!client.Added || client.Left)
            continue;
        const OSStatus status =
            Driver(DriverCall::StartIO)->StartIO(driver_, device_.ID, client.ID);
        if (status != 0)
        {
            // The device refused to start again: it takes no more cycles.
            NoteCallFailed(DriverCall::StartIO, client.ID, status);
            // Clients restarted before the refusal keep Started set, so Stop still gives each of
            // them its StopIO.
            active_.store(false, std::memory_order_release);
            return;
        }
        client.Started = true;
        NoteMoment(IoMoment::Kind::Started, client.ID);
    }
    if (!StartClock())
        return;
    // The stamp and the stopped client belong to the time before the change. Kept, they could make
    // JudgeFrozen measure the restarted clock against an old stamp.
    stampSeen_ = false;
    stoppedClient_ = 0;
    counter_ = 1;
    ++configurationChanges_;
    resyncLog_.Add(ResyncEvent{ResyncCause::ConfigurationChange, FramesRun()});
}

// Ends IO in the reverse order of Start: every started client is stopped before the first one is
// removed. The flags decide which calls are due, so it also cleans up after a Start that threw or
// a client that was refused.
void DeviceIo::Stop()
{
    // Without the host's work, TakeStamp gives the model no stamps after the first, so there is no
    // rate to judge.
    if (hostWork_)
        JudgeTimeline();
    active_.store(false, std::memory_order_release);
    NoteKitLocks();
    for (Client& client : clients_)
    {
        if (client.Started)
        {
            Driver(DriverCall::StopIO)->StopIO(driver_, device_.ID, client.ID);
            client.Started = false;
            NoteMoment(IoMoment::Kind::Stopped, client.ID);
        }
    }
    for (Client& client : clients_)
    {
        if (client.Added)
        {
            RemoveClient(driver_, device_.ID, client.ID);
            client.Added = false;
            NoteMoment(IoMoment::Kind::ClientRemoved, client.ID);
        }
    }
}

// Gives the host time at which the next cycle is due on the device's line, held to a latest time
// after the previous wake. The bound uses the nominal rate, not the estimated one, so a wild
// estimate cannot stretch its own limit.
std::uint64_t DeviceIo::NextWakeHostTime() const noexcept
{
    const std::uint64_t onLine = HostTimeOfSample(zts_, nextSample_, model_.HostTicksPerFrame);
    if (lastWake_ == 0)
        return onLine;
    // However the device's line runs, the next cycle comes within a few buffers of the last.
    const double bound =
        kMostBuffersToNextWake * model_.Geometry.BufferFrames * clock_.NominalTicksPerFrame();
    const double latest = static_cast<double>(lastWake_) + bound;
    // The comparison is made in double, since latest can lie beyond what 64 bits hold; the cast
    // back happens only when latest is the smaller.
    return static_cast<double>(onLine) > latest ? static_cast<std::uint64_t>(latest) : onLine;
}

bool DeviceIo::Finished() const noexcept
{
    // endSample_ is in the host's frame count, so shift_ is added before comparing. An inactive
    // device is finished wherever it stands.
    return !Active() || nextSample_ + shift_ >= endSample_;
}

// Moves the next cycle to the first grid point after nowHost and records the frames passed over.
// With gridStart_ 1536, B 512, position 2048 and now 3000, next is 1536 + (2 + 1) * 512 = 3072, so
// two cycles are skipped.
void DeviceIo::Resync(std::uint64_t nowHost, ResyncCause cause) noexcept
{
    // In the host's frame count, whose grid started at the first cycle.
    const double now = SampleTimeAtHost(zts_, nowHost, model_.HostTicksPerFrame) + shift_;
    const double position = nextSample_ + shift_;
    const double b = model_.Geometry.BufferFrames;
    const double next = gridStart_ + (std::floor((now - gridStart_) / b) + 1.0) * b;
    lastWake_ = nowHost;
    // If the grid point is not past the cycle already due, nothing was missed: no frames are
    // skipped and no resync is counted, and only lastWake_ has moved.
    if (next > position)
    {
        // Skipped ranges count from the first cycle and stop at the run's end: with firstSample_
        // 1536, the jump from 2048 to 3072 is frames 512 to 1536.
        skipped_.Add(static_cast<std::int64_t>(position - firstSample_),
                     static_cast<std::int64_t>(std::min(next, endSample_) - firstSample_));
        nextSample_ = next - shift_;
        // The cycle counter starts again at 1 after a break in the cycles.
        counter_ = 1;
        resyncs_.fetch_add(1, std::memory_order_relaxed);
        resyncLog_.Add(ResyncEvent{cause, FramesRun()});
    }
}

void DeviceIo::NoteFailure(std::uint32_t operation,
                           OSStatus status,
                           std::uint32_t clientID,
                           DriverCall call) noexcept
{
    IoFinding finding;
    finding.What = Rule::IoOperationFailed;
    finding.Cycle = cycles_.load(std::memory_order_relaxed);
    finding.Call = call;
    finding.Client = clientID;
    finding.Operation = operation;
    finding.Status = status;
    findings_.Add(finding);
}

// Separates a refusal of a further client from a refusal of the first. Tally tells how many
// clients were running at that moment.
void DeviceIo::NoteStartRefused(std::uint32_t clientID, OSStatus status) noexcept
{
    // Starts are counted: one more on a running device must succeed. A first one refused is a
    // failed call.
    const std::uint32_t running = StartedClients();
    if (running == 0)
    {
        NoteCallFailed(DriverCall::StartIO, clientID, status);
        return;
    }
    IoFinding finding;
    finding.What = Rule::StartRefused;
    finding.Cycle = cycles_.load(std::memory_order_relaxed);
    finding.Call = DriverCall::StartIO;
    finding.Client = clientID;
    finding.Status = status;
    finding.Tally = running;
    findings_.Add(finding);
}

void DeviceIo::NoteCallFailed(DriverCall call, std::uint32_t clientID, OSStatus status) noexcept
{
    IoFinding finding;
    finding.What = Rule::CallFailed;
    finding.Cycle = cycles_.load(std::memory_order_relaxed);
    finding.Call = call;
    finding.Client = clientID;
    finding.Status = status;
    findings_.Add(finding);
}

// Gives the optional observer the change with its place in frames. It is called on the thread that
// made the change, between the driver calls.
void DeviceIo::NoteMoment(IoMoment::Kind kind, std::uint32_t clientID) noexcept
{
    if (observer_)
        observer_(IoMoment{kind, device_.ID, clientID, FramesRun()});
}

// Asks for the device's stamp, judges it and moves the line that this cycle is timed from. It may
// change nextSample_, shift_ and counter_, so RunCycle calls it before filling info_.
void DeviceIo::TakeStamp() noexcept
{
    Float64 sample = 0.0;
    UInt64 host = 0;
    UInt64 seed = 0;
    const OSStatus status =
        Watched(DriverCall::GetZeroTimeStamp, kHostClient, 0,
                [&]
                {
                    return Driver(DriverCall::GetZeroTimeStamp)
                        .Call(&AudioServerPlugInDriverInterface::GetZeroTimeStamp, driver_,
                              device_.ID, kHostClient, &sample, &host, &seed);
                });
    if (status != 0)
    {
        // The cycle still runs after a failed call, timed from the last good line.
        NoteCallFailed(DriverCall::GetZeroTimeStamp, kHostClient, status);
        return;
    }
    if (!hostWork_)
        return;  // the stamp asked for, as the driver sees it, and not smoothed
    // Gets the raw stamp, because the smoothed anchor could move or stand still differently from
    // what the device reported.
    JudgeFrozen(sample, host, seed);
    const StampOutcome outcome =
        clock_.Observe(ReportedZeroTimeStamp{sample, host, seed}, mach_absolute_time());
    for (const std::optional<IoFinding>& found : {outcome.Rate, outcome.Broke})
        if (found)
        {
            IoFinding finding = *found;
            finding.Cycle = cycles_.load(std::memory_order_relaxed);
            findings_.Add(finding);
        }
    // The host time the cycle due now was placed at, on the line before this stamp.
    const std::uint64_t dueHost = HostTimeOfSample(zts_, nextSample_, model_.HostTicksPerFrame);
    // From here the line is the new one, so dueHost had to be worked out above, while zts_ and the
    // rate were still those the cycle was scheduled by.
    zts_ = clock_.Anchor();
    model_.HostTicksPerFrame = clock_.TicksPerFrame();
    // A new timeline, or the model started again on a line that lies elsewhere (sample times
    // that fell or jumped): the cycle due now is placed on it.
    if (outcome.NewTimeline ||
        (outcome.Restarted && std::fabs(SampleTimeAtHost(zts_, dueHost, model_.HostTicksPerFrame) -
                                        nextSample_) > model_.Geometry.BufferFrames / 2.0))
    {
        // The cycle due now, placed on the new timeline's grid of B: the host's frame count
        // goes on where it was.
        const double b = model_.Geometry.BufferFrames;
        const double due = SampleTimeAtHost(zts_, dueHost, model_.HostTicksPerFrame);
        // Rounded up to the new grid, with the difference put into shift_. If nextSample_ is 96000
        // and due is 700 at B = 512, placed is 1024 and shift_ grows by 94976; their sum is 96000
        // as before.
        const double placed = std::ceil(due / b) * b;
        shift_ += nextSample_ - placed;
        nextSample_ = placed;
    }
    if (outcome.Resynced)
    {
        // This restart is logged but not added to resyncs_, which Resync raises when it skips
        // cycles.
        counter_ = 1;
        resyncLog_.Add(ResyncEvent{*outcome.Resynced, FramesRun()});
    }
}

void DeviceIo::WaitClientsReady()
{
    for (Client& client : clients_)
    {
        if (client.Play)
            client.Play->WaitReady();
        if (client.Record)
            client.Record->WaitReady();
    }
}

void DeviceIo::NudgeClients() noexcept
{
    for (Client& client : clients_)
    {
        if (client.Play)
            client.Play->Nudge();
        if (client.Record)
            client.Record->Nudge();
    }
}

// Opens the bracket around the IO thread's whole run, and EndThread closes it. thread_ is filled
// by AskPlans, so Start has to come first.
void DeviceIo::BeginThread() noexcept
{
    if (thread_.Will)
        BracketOp(true, kHostClient, kAudioServerPlugInIOOperationThread,
                  model_.Geometry.BufferFrames);
}

void DeviceIo::EndThread() noexcept
{
    if (thread_.Will)
        BracketOp(false, kHostClient, kAudioServerPlugInIOOperationThread,
                  model_.Geometry.BufferFrames);
}

// Tells the driver that an operation begins or ends, with the cycle record in info_. A refusal is
// noted and nothing more: the work between the brackets is done all the same.
void DeviceIo::BracketOp(bool begin,
                         std::uint32_t clientID,
                         std::uint32_t operation,
                         std::uint32_t frames) noexcept
{
    const DriverCall call = begin ? DriverCall::BeginIOOperation : DriverCall::EndIOOperation;
    const OSStatus status = Watched(
        call, clientID, operation,
        [&]
        {
            return Driver(call).Call(begin ? &AudioServerPlugInDriverInterface::BeginIOOperation
                                           : &AudioServerPlugInDriverInterface::EndIOOperation,
                                     driver_, device_.ID, clientID, operation, frames, &info_);
        });
    if (status != 0)
        NoteFailure(operation, status, clientID, call);
}

void DeviceIo::JudgeFrozen(double sample, std::uint64_t host, std::uint64_t seed) noexcept
{
    // Only while a client that stopped left another running: a stamp that stays the same while
    // the host's clock runs more than two periods on means the device stopped its clock at the
    // first StopIO instead of the last. A running device moves its stamp at least once a period
    // (one that advances a period a call, as the kit's default and the platform's sample do,
    // on every call once a period has passed), whatever host times it gives.
    const bool same = stampSeen_ && sample == lastStamp_.SampleTime &&
                      host == lastStamp_.HostTime && seed == lastStamp_.Seed;
    // Stored on each call, before any early return, so that the next stamp is compared with the
    // one just before it.
    lastStamp_ = ReportedZeroTimeStamp{sample, host, seed};
    stampSeen_ = true;
    if (!same)
    {
        // The time of the first sight of this stamp; repeats leave it alone, so its distance from
        // now is how long the stamp has stood still.
        stampSeenAt_ = mach_absolute_time();  // once a period
        return;
    }
    if (stoppedClient_ == 0 || frozenNoted_ || device_.ZeroTimeStampPeriod == 0)
        return;
    const std::uint64_t now = mach_absolute_time();
    const double periodTicks = device_.ZeroTimeStampPeriod * clock_.NominalTicksPerFrame();
    // The first test guards the unsigned subtraction. With a period of 24000 frames at 48000 and
    // 1/1 ticks, a period is 500,000,000 ticks, so the stamp must stand for more than
    // 1,000,000,000.
    if (now <= stampSeenAt_ || static_cast<double>(now - stampSeenAt_) <= 2.0 * periodTicks)
        return;
    frozenNoted_ = true;
    IoFinding finding;
    finding.What = Rule::StampFrozenAfterStop;
    finding.Cycle = cycles_.load(std::memory_order_relaxed);
    finding.Client = stoppedClient_;
    finding.Sample = sample;
    finding.Host = host;
    // Expected carries the host time the stamp was first seen and Before the time now, so the
    // finding shows the length of the stretch.
    finding.Expected = static_cast<double>(stampSeenAt_);
    finding.Before = now;
    finding.Seed = seed;
    findings_.Add(finding);
}

// Runs one operation for a client: Begin, one DoIOOperation for each stream of the wanted
// direction, then End. A stream that fails is noted and the others still run, so Begin is followed
// by its End. Later steps read the result from the main buffer, wherever the driver put it.
void DeviceIo::RunOp(std::uint32_t clientID,
                     std::uint32_t operation,
                     const OpPlan& plan,
                     bool inputStreams) noexcept
{
    if (!plan.Will)
        return;
    const std::uint32_t frames = model_.Geometry.BufferFrames;
    BracketOp(true, clientID, operation, frames);
    for (StreamIo& io : streams_)
    {
        if (io.Input != inputStreams)
            continue;
        if (const OSStatus status =
                Watched(DriverCall::DoIOOperation, clientID, operation,
                        [&]
                        {
                            return Driver(DriverCall::DoIOOperation)
                                .Call(&AudioServerPlugInDriverInterface::DoIOOperation, driver_,
                                      device_.ID, io.Stream.ID, clientID, operation, frames, &info_,
                                      io.Main.data(), io.Secondary.data());
                        });
            status != 0)
            NoteFailure(operation, status, clientID);
        // Results not done in place are in the secondary buffer.
        if (!plan.InPlace)
            std::memcpy(io.Main.data(), io.Secondary.data(),
                        StreamBufferBytes(io.Stream.PhysicalFormat, frames));
    }
    BracketOp(false, clientID, operation, frames);
}

// Takes one client's input from the device's format to float and on to its recorder: read,
// convert, process, store. The main buffers are shared by the clients and converted in place, so
// the steps start over from ReadInput for each client.
void DeviceIo::RunInputs(Client& client) noexcept
{
    const std::uint32_t frames = model_.Geometry.BufferFrames;
    // When the device does not read, the buffer would still hold what the last client or cycle
    // left there, so it is cleared to silence.
    for (StreamIo& io : streams_)
        if (io.Input && !client.ReadInput.Will)
            std::memset(io.Main.data(), 0, io.Main.size());
    RunOp(client.ID, kAudioServerPlugInIOOperationReadInput, client.ReadInput, true);
    // Conversion is done once, by the device if it offers to and by the host otherwise. From here
    // on the bytes in Main are treated as floats.
    if (client.ConvertInput.Will)
        RunOp(client.ID, kAudioServerPlugInIOOperationConvertInput, client.ConvertInput, true);
    else
        for (StreamIo& io : streams_)
            if (io.Input)
                NativeToCanonical(
                    io.Encoding, io.Main.data(),
                    static_cast<std::size_t>(frames) * io.Stream.PhysicalFormat.mChannelsPerFrame);
    RunOp(client.ID, kAudioServerPlugInIOOperationProcessInput, client.ProcessInput, true);
    // The client's own work: the first input stream is what it records.
    for (StreamIo& io : streams_)
    {
        if (!io.Input)
            continue;
        const std::uint32_t channels = io.Stream.PhysicalFormat.mChannelsPerFrame;
        const auto* samples = reinterpret_cast<const float*>(io.Main.data());
        if (client.Record)
        {
            const double inputSample = info_.mInputTime.mSampleTime;
            // Adding shift_ turns the device's sample time into the host's frame count, so the
            // place in the recording does not jump when the device's sample times do.
            client.Record->Store(std::llround(inputSample + shift_ - FirstInputSample()), frames,
                                 channels, samples);
        }
        if (hostWork_)
            peak_.store(std::max(peak_.load(std::memory_order_relaxed),
                                 PeakOf(samples, static_cast<std::size_t>(frames) * channels)),
                        std::memory_order_relaxed);
        break;
    }
}

// Fills the output streams for one client, lets the device process them and passes them on to a
// mix. Returns true if the device mixes them itself with MixOutput; otherwise the samples are
// added to the host's mix, or left in Main when the host does no mixing.
bool DeviceIo::RunClientOutputs(Client& client) noexcept
{
    const std::uint32_t frames = model_.Geometry.BufferFrames;
    bool first = true;
    for (StreamIo& io : streams_)
    {
        if (io.Input)
            continue;
        const std::uint32_t channels = io.Stream.PhysicalFormat.mChannelsPerFrame;
        auto* samples = reinterpret_cast<float*>(io.Main.data());
        // The first output stream gets what the client plays. The others are filled with silence,
        // since Main still holds an earlier client's or cycle's data.
        if (first && client.Play)
            client.Play->Fill(
                std::llround(info_.mOutputTime.mSampleTime + shift_ - FirstOutputSample()), frames,
                channels, samples);
        else
            std::fill(samples, samples + static_cast<std::size_t>(frames) * channels, 0.0f);
        first = false;
    }
    RunOp(client.ID, kAudioServerPlugInIOOperationProcessOutput, client.ProcessOutput, false);
    if (client.MixOutput.Will)
    {
        RunOp(client.ID, kAudioServerPlugInIOOperationMixOutput, client.MixOutput, false);
        return true;
    }
    if (!hostWork_)
        return false;  // the one client's output stays in the buffer as the mix
    for (StreamIo& io : streams_)
    {
        if (io.Input)
            continue;
        const auto* samples = reinterpret_cast<const float*>(io.Main.data());
        const std::size_t count =
            static_cast<std::size_t>(frames) * io.Stream.PhysicalFormat.mChannelsPerFrame;
        // A plain sum with no limit applied here: samples of 0.75 from two clients make 1.5.
        // RunCycle zeroes Mix before the first client, so only this cycle's clients are in it.
        for (std::size_t i = 0; i < count; ++i)
            io.Mix[i] += samples[i];
    }
    return false;
}

// Takes the finished mix to the device: process, measure the peak, convert to the device's format,
// write. Without the host's work, Main already holds the one client's samples and nothing is
// copied.
void DeviceIo::RunMix() noexcept
{
    const std::uint32_t frames = model_.Geometry.BufferFrames;
    for (StreamIo& io : streams_)
        if (!io.Input && hostWork_)
            std::memcpy(io.Main.data(), io.Mix.data(),
                        static_cast<std::size_t>(frames) *
                            io.Stream.PhysicalFormat.mChannelsPerFrame * sizeof(float));
    RunOp(kHostClient, kAudioServerPlugInIOOperationProcessMix, processMix_, false);
    for (StreamIo& io : streams_)
    {
        if (io.Input)
            continue;
        const std::size_t count =
            static_cast<std::size_t>(frames) * io.Stream.PhysicalFormat.mChannelsPerFrame;
        // The peak is taken before the conversion below, while the buffer still holds floats.
        if (hostWork_)
            peak_.store(std::max(peak_.load(std::memory_order_relaxed),
                                 PeakOf(reinterpret_cast<const float*>(io.Main.data()), count)),
                        std::memory_order_relaxed);
        // The host converts only when the device does not. RunOp below returns at once for an
        // operation the device will not do, so the samples are converted one time.
        if (!convertMix_.Will)
            CanonicalToNative(io.Encoding, io.Main.data(), count);
    }
    RunOp(kHostClient, kAudioServerPlugInIOOperationConvertMix, convertMix_, false);
    RunOp(kHostClient, kAudioServerPlugInIOOperationWriteMix, writeMix_, false);
}

// Does for one client between cycles what Start does for those present at the beginning, in the
// same order. When StartIO is refused, Added stays true, so Stop still removes the client.
bool DeviceIo::Join(Client& client) noexcept
{
    AudioServerPlugInClientInfo info{};
    info.mClientID = client.ID;
    info.mProcessID = getpid();
    info.mIsNativeEndian = 1;
    info.mBundleID = client.BundleID.Get();
    OSStatus status =
        Driver(DriverCall::AddDeviceClient)->AddDeviceClient(driver_, device_.ID, &info);
    if (status != 0)
    {
        NoteCallFailed(DriverCall::AddDeviceClient, client.ID, status);
        return false;
    }
    client.Added = true;
    NoteMoment(IoMoment::Kind::ClientAdded, client.ID);
    AskClientPlans(client);
    status = Driver(DriverCall::StartIO)->StartIO(driver_, device_.ID, client.ID);
    // Started decides whether RunCycle runs this client's operations, so it follows the driver's
    // answer.
    client.Started = status == 0;
    if (status != 0)
        NoteStartRefused(client.ID, status);
    else
        NoteMoment(IoMoment::Kind::Started, client.ID);
    return status == 0;
}

// Stops the client before removing it. For a client that never joined, both blocks are passed over
// and only Left is set, which keeps it from joining later.
void DeviceIo::Leave(Client& client) noexcept
{
    if (client.Started)
    {
        Driver(DriverCall::StopIO)->StopIO(driver_, device_.ID, client.ID);
        client.Started = false;
        NoteMoment(IoMoment::Kind::Stopped, client.ID);
        if (StartedClients() > 0)
            stoppedClient_ = client.ID;  // IO goes on: the stamps must too
    }
    if (client.Added)
    {
        RemoveClient(driver_, device_.ID, client.ID);
        client.Added = false;
        NoteMoment(IoMoment::Kind::ClientRemoved, client.ID);
    }
    client.Left = true;
}

// Applies the joins, leaves and buffer changes that are due at the current frame. Frames are
// compared at cycle boundaries only: a leave at 48000 with B = 512 takes effect at 94 * 512 =
// 48128. A negative LeaveFrame means the client stays.
void DeviceIo::RunLifetimes() noexcept
{
    if (!Active())
        return;
    const std::int64_t position = FramesRun();
    // Leaves first: a client that leaves as another joins is gone before the other comes.
    for (Client& client : clients_)
        if (!client.Left && client.Lifetime.LeaveFrame >= 0 &&
            client.Lifetime.LeaveFrame <= position)
            Leave(client);
    // The leave test keeps out a client whose whole stay has already passed, for example when a
    // resync jumped over it. A failed join marks the client as left, so it is not tried again each
    // cycle.
    for (Client& client : clients_)
        if (!client.Added && !client.Left && client.Lifetime.JoinFrame <= position &&
            (client.Lifetime.LeaveFrame < 0 || client.Lifetime.LeaveFrame > position))
            if (!Join(client))
                client.Left = true;
    // Several changes can be due at once; they are applied in order and the last one stays.
    while (nextChange_ < changes_.size() && changes_[nextChange_].AtFrame <= position)
    {
        // The next cycle is the first of the new size; its grid starts there.
        model_.Geometry.BufferFrames = changes_[nextChange_++].Frames;
        // Kept in the host's frame count, hence shift_. Resync counts whole buffers of the new
        // size from this point.
        gridStart_ = nextSample_ + shift_;
    }
}

void DeviceIo::StoreSilence(Client& client) noexcept
{
    // An absent recorder's frames are silence, so its recording keeps sample time's places.
    if (!client.Record || !device_.HasInput())
        return;
    const std::uint32_t frames = model_.Geometry.BufferFrames;
    for (const StreamIo& io : streams_)
    {
        if (!io.Input)
            continue;
        // Worked out here the way FillCycleInfo does it, because info_ still holds the previous
        // cycle when this runs.
        const double inputSample =
            nextSample_ - frames - static_cast<double>(model_.Geometry.InputOffset());
        client.Record->Store(std::llround(inputSample + shift_ - FirstInputSample()), frames,
                             io.Stream.PhysicalFormat.mChannelsPerFrame, silence_.data());
        break;
    }
}

// Runs one cycle: stamp, cycle record, inputs, outputs, then the counters. Inputs come first, and
// the mix runs only after the last client has delivered its output. The caller decides when a
// cycle is due, from NextWakeHostTime, and does the work of RunLifetimes outside it.
void DeviceIo::RunCycle() noexcept
{
    // Taken before TakeStamp and the advance of nextSample_, either of which would move the time
    // this cycle was due.
    lastWake_ = NextWakeHostTime();
    bool anyStarted = false;
    for (Client& client : clients_)
    {
        if (!client.Started)
            StoreSilence(client);
        anyStarted = anyStarted || client.Started;
    }
    if (!anyStarted)
    {
        // IO is stopped on the device: no cycle, the frame count goes on; the next one to run
        // starts its count again.
        counter_ = 1;
        nextSample_ += model_.Geometry.BufferFrames;
        framesCycled_.fetch_add(model_.Geometry.BufferFrames, std::memory_order_relaxed);
        cycles_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    TakeStamp();
    // Follows TakeStamp, so that the line and nextSample_ are the ones the stamp left in force.
    FillCycleInfo(model_, zts_, counter_, nextSample_, info_);
    const std::uint32_t frames = model_.Geometry.BufferFrames;
    // Counts the cycles that reached the device; cycles_ also counts those passed while no client
    // was started.
    ++stampedCycles_;
    if (cycle_.Will)
        BracketOp(true, kHostClient, kAudioServerPlugInIOOperationCycle, frames);
    if (device_.HasInput())
        for (Client& client : clients_)
            if (client.Started)
                RunInputs(client);
    if (device_.HasOutput())
    {
        if (hostWork_)
            for (StreamIo& io : streams_)
                std::fill(io.Mix.begin(), io.Mix.end(), 0.0f);
        bool deviceMixed = false;
        for (Client& client : clients_)
            if (client.Started)
                deviceMixed = RunClientOutputs(client) || deviceMixed;
        // Once the device has mixed a client's output itself, the host's mix, convert and write
        // steps are left out for the cycle.
        if (!deviceMixed)
            RunMix();
    }
    if (cycle_.Will)
        BracketOp(false, kHostClient, kAudioServerPlugInIOOperationCycle, frames);
    ++counter_;
    nextSample_ += model_.Geometry.BufferFrames;
    framesCycled_.fetch_add(model_.Geometry.BufferFrames, std::memory_order_relaxed);
    // fetch_add returns the old value, so adding 1 gives the number of cycles now done and the
    // recheck runs at one exact count.
    if (cycles_.fetch_add(1, std::memory_order_relaxed) + 1 == kWillDoRecheckCycle)
        RecheckWillDo();
}

// Asks again and reports an answer that differs from the one at the start. The in-place answer
// matters only if the device will do the operation, so a change in it alongside two refusals is
// ignored. The stored plan is not replaced, and the cycles go on by the first answer.
void DeviceIo::RecheckOne(std::uint32_t clientID,
                          std::uint32_t operation,
                          const OpPlan& atStart) noexcept
{
    const OpPlan now = AskWillDo(clientID, operation);
    if (now.Will == atStart.Will && (!now.Will || now.InPlace == atStart.InPlace))
        return;
    IoFinding finding;
    finding.What = Rule::WillDoChanged;
    finding.Cycle = cycles_.load(std::memory_order_relaxed);
    finding.Operation = operation;
    finding.Host = clientID;
    // Both plans are packed into numbers, 2 for will and 1 for in place: a device that did the
    // operation in place and now refuses it, with both answers 0, goes from 3 to 0. Host carries
    // the client ID.
    finding.Sample = (atStart.Will ? 2 : 0) + (atStart.InPlace ? 1 : 0);
    finding.Expected = (now.Will ? 2 : 0) + (now.InPlace ? 1 : 0);
    findings_.Add(finding);
}

// Compares the host's five operations and those of the clients now started; a client that has not
// joined has no earlier answer to compare with.
void DeviceIo::RecheckWillDo() noexcept
{
    RecheckOne(kHostClient, kAudioServerPlugInIOOperationThread, thread_);
    RecheckOne(kHostClient, kAudioServerPlugInIOOperationCycle, cycle_);
    RecheckOne(kHostClient, kAudioServerPlugInIOOperationProcessMix, processMix_);
    RecheckOne(kHostClient, kAudioServerPlugInIOOperationConvertMix, convertMix_);
    RecheckOne(kHostClient, kAudioServerPlugInIOOperationWriteMix, writeMix_);
    for (const Client& client : clients_)
    {
        if (!client.Started)
            continue;
        RecheckOne(client.ID, kAudioServerPlugInIOOperationReadInput, client.ReadInput);
        RecheckOne(client.ID, kAudioServerPlugInIOOperationConvertInput, client.ConvertInput);
        RecheckOne(client.ID, kAudioServerPlugInIOOperationProcessInput, client.ProcessInput);
        RecheckOne(client.ID, kAudioServerPlugInIOOperationProcessOutput, client.ProcessOutput);
        RecheckOne(client.ID, kAudioServerPlugInIOOperationMixOutput, client.MixOutput);
    }
}

}  // namespace halhost
