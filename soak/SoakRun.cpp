/*
 * Runs random IO against the plug-in in virtual time and turns the outcome into a report. RunSoak
 * builds a Soak, whose Run opens the session through Setup, repeats Round until both the time and
 * the presence goals are met, then detaches, closes and computes the signature. A Round draws its
 * plan first, then jumps the virtual clock from event to event while holding the cycle gate,
 * starting, cycling and stopping devices. The gains kept by ChangeGains are copied into each new
 * SoakSink, and the sink's tally is added to the report when its session stops.
 */
#include "SoakRun.hpp"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <random>

#include "CheckTap.hpp"
#include "PathWriter.hpp"
#include "SoakDevices.hpp"
#include "core/HostError.hpp"
#include "core/ScratchFolder.hpp"
#include "io/CycleGate.hpp"
#include "io/DeviceIo.hpp"
#include "session/Session.hpp"
#include "tasks/IoDrive.hpp"

namespace halsoak
{
namespace
{

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using halhost::DeviceIo;

constexpr double kRate = 48000.0;
constexpr double kTicksPerSecond = 1e9;  // the virtual clock counts nanoseconds
// At 48000 Hz a frame lasts 20833.33 ticks, so this stays a double; a whole number would drift
// over a long round.
constexpr double kTicksPerFrame = kTicksPerSecond / kRate;
constexpr std::uint32_t kSmallestBuffer = 64;
constexpr std::uint32_t kLargestBuffer = 4096;
// As the largest value it loses every std::min in Round, so a result of kNever means that nothing
// is left to do.
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
// Limits what Fail stores; RunSoak appends its own line without this limit.
constexpr std::size_t kMostFailures = 50;
// Must follow the order of kRoles: it picks the entry that writes the speaker pair's ring, for
// ChangeGains and for speakerLastCycle_.
constexpr std::size_t kSpeakerRole = 2;  // in kRoles

// The fraction is cut off: 64 frames give 1333333 ticks. Convert a whole frame count in one go, as
// adding up converted pieces would add up their lost fractions.
std::uint64_t FramesToTicks(double frames)
{
    return static_cast<std::uint64_t>(frames * kTicksPerFrame);
}

// The run's randomness: one generator, so a seed gives one run.
class Dice
{
public:
    explicit Dice(std::uint64_t seed) : engine_(seed) {}
    // Uniform in [low, high].
    std::uint64_t Between(std::uint64_t low, std::uint64_t high)
    {
        // Between(1, 4) takes the remainder by 4 and adds 1. An empty or reversed range gives low
        // without drawing from the engine.
        return high <= low ? low : low + engine_() % (high - low + 1);
    }
    // The top 53 bits fill a double's precision exactly and scale to [0, 1), so p = 0 never holds
    // and p = 1 always does.
    bool Chance(double p) { return static_cast<double>(engine_() >> 11) * 0x1.0p-53 < p; }

private:
    std::mt19937_64 engine_;
};

// A scratch folder for the run, removed afterwards unless the caller gave one.
class Scratch
{
public:
    // A given folder is created if it is missing and stays after the run; only the folder made
    // here belongs to owned_ and goes with it.
    explicit Scratch(const fs::path& given)
    {
        if (given.empty())
            owned_.emplace("hal-soak");
        else
            fs::create_directories(given);
        path_ = owned_ ? owned_->Path() : given;
    }
    const fs::path& Path() const { return path_; }

private:
    std::optional<halhost::ScratchFolder> owned_;
    fs::path path_;
};

// One IO session as drawn before the round begins. Role indexes kRoles, StartTicks is an absolute
// host time, Frames is the length to play or record and Buffer the frames per cycle.
struct Planned
{
    std::size_t Role = 0;
    std::uint64_t StartTicks = 0;
    std::uint64_t Frames = 0;
    std::uint32_t Buffer = 0;
};

// A started session. Io sits behind a pointer so that its address, which running_ also holds,
// stays the same when the Live is moved into the round's list.
struct Live
{
    std::size_t Role = 0;
    std::unique_ptr<DeviceIo> Io;
    std::shared_ptr<SoakSink> Sink;  // input devices
    // Set once the cycles and the tally are in the report, so that they are added a single time.
    bool Stopped = false;
};

// The shifted copies of the digest make the result depend on the order of the values, so adding or
// reordering entries in Run's list changes the signature a seed gives.
std::uint64_t Mix(std::uint64_t digest, std::uint64_t value)
{
    digest ^= value + 0x9E3779B97F4A7C15ull + (digest << 6) + (digest >> 2);
    return digest;
}

// One soak run: the session, its helpers and the scheduler's state.
class Soak
{
public:
    Soak(const SoakOptions& options, SoakReport& report);
    void Run();

private:
    bool Setup(const fs::path& scratch);
    void Round();
    void PlanRound(std::uint64_t t0,
                   std::uint64_t roundFrames,
                   std::vector<Planned>& plans,
                   std::uint64_t& presenceAt,
                   std::vector<bool>& sequence);
    void PostBackgroundWrites();
    void ChangeGains();
    void StartIo(const Planned& plan, std::vector<std::unique_ptr<Live>>& lives);
    void StopFinished(std::vector<std::unique_ptr<Live>>& lives);
    void Fail(const std::string& line);
    double SimulatedSeconds() const;
    std::uint64_t SettleTicks() const;

    // References to RunSoak's objects, which have to outlive the Soak.
    const SoakOptions& options_;
    SoakReport& report_;
    Dice dice_;
    // Setup fills this before its first early return, because Run reads the simulated time even
    // when Setup fails.
    halhost::InstalledClock clock_;
    std::uint64_t startTicks_ = 0;
    std::shared_ptr<halhost::Session> session_;
    // Declared after session_, and script_ after both, so destruction runs from the script to the
    // writer to the session they were built on.
    std::unique_ptr<PathWriter> writer_;
    std::unique_ptr<PresenceScript> script_;
    halhost::CycleGate gate_;
    // Plain pointers into the current round's Live objects; Round clears the list before it
    // destroys them.
    std::vector<DeviceIo*> running_;  // touched only inside the gate or by its work
    // Counts up over the whole run, so a client number is not used again by a later session.
    std::uint32_t nextClient_ = 1;
    float micGain_ = 1.0f;      // "Quendrel Microphone": applied after the ring
    float speakerGain_ = 1.0f;  // "Quendrel Speaker": applied before the ring
    // Host time of the speaker's latest cycle, from which ChangeGains measures whether the ring
    // has settled.
    std::uint64_t speakerLastCycle_ = 0;
    // The largest offset of either direction over all devices, taken once in Setup for
    // SettleTicks.
    std::uint32_t largestSafety_ = 0;
    // Set when the presence script reports that it cannot go on; it ends the round and then the
    // run.
    bool aborted_ = false;
};

Soak::Soak(const SoakOptions& options, SoakReport& report)
    : options_(options), report_(report), dice_(options.Seed)
{
}

// Lines past the limit are dropped, which cannot turn a failed run into a passed one because
// Passed asks only whether the list is empty.
void Soak::Fail(const std::string& line)
{
    if (report_.Failures.size() < kMostFailures)
        report_.Failures.push_back(line);
}

// Needs clock_ and startTicks_, so it may be called only after Setup has opened the session.
double Soak::SimulatedSeconds() const
{
    return static_cast<double>(clock_.Virtual->Now() - startTicks_) / kTicksPerSecond;
}

// With safety offsets of 0 this is 3 * 4096 = 12288 frames, or 256 ms; each frame of the largest
// offset adds two more.
std::uint64_t Soak::SettleTicks() const
{
    // The speaker writes up to two buffers plus its safety offset ahead; the tap reads its
    // safety offset behind. Past that, nothing written under the old gain can be read.
    return FramesToTicks(3.0 * kLargestBuffer + 2.0 * largestSafety_);
}

// Returns false when the run cannot begin, and Run then skips the rounds. The gate and the
// listener are installed last, so the script's Begin runs without either.
bool Soak::Setup(const fs::path& scratch)
{
    halhost::SessionOpening how;
    how.Clock = {halhost::ClockKind::Virtual, halhost::Timebase{}};
    session_ = halhost::Session::Open(options_.Bundle, scratch / "state", how);
    clock_ = session_->Clock();
    startTicks_ = clock_.Virtual->Now();
    // Tested straight after opening, so that a program whose opendir does not catch the plug-in's
    // look ends here and not after hours of presence changes without effect.
    if (!CheckTap::Seen())
    {
        Fail("the bundle's look at /Applications did not reach this program's opendir");
        return false;
    }
    writer_ = std::make_unique<PathWriter>(session_->Driver());
    script_ = std::make_unique<PresenceScript>(*session_, *writer_, options_.Companion, scratch,
                                               report_.Failures);
    if (!script_->Begin())
        return false;
    for (const halhost::DeviceNode& device : session_->Tree().Devices)
        largestSafety_ =
            std::max({largestSafety_, device.Input.SafetyOffset, device.Output.SafetyOffset});
    session_->SetCycleGate(&gate_);
    // Stops the IO of devices that left the device list. running_ also holds sessions that ended
    // earlier in the round, and the Active test keeps those out of the Dropped count.
    session_->SetDevicesGoneListener(
        [this](const std::vector<AudioObjectID>& gone)
        {
            for (DeviceIo* io : running_)
                for (AudioObjectID id : gone)
                    if (io->ID() == id && io->Active())
                    {
                        io->Stop();
                        ++report_.Dropped;
                    }
        });
    return true;
}

// Fills the report. The time and the signature are set outside the Setup branch, so a run that
// failed to begin has them too.
void Soak::Run()
{
    const auto wallStart = std::chrono::steady_clock::now();
    Scratch scratch(options_.Scratch);
    if (Setup(scratch.Path()))
    {
        std::uint64_t lastProgress = 0;
        // Either unmet goal keeps the rounds going, so a run can last longer than the time asked
        // for; only an abort ends it early.
        while (!aborted_ && (SimulatedSeconds() < options_.SimulatedSeconds ||
                             script_->Tally().Sequences < options_.LeastPresenceSequences))
        {
            Round();
            // Despite its name this counts half hours: 5400 s gives 3. Progress is called after
            // the first round that ends in a new half hour.
            const auto hours = static_cast<std::uint64_t>(SimulatedSeconds() / 1800.0);
            if (options_.Progress && hours != lastProgress)
            {
                lastProgress = hours;
                char line[160];
                std::snprintf(line, sizeof line,
                              "%.1f simulated hours, %" PRIu64 " rounds, %" PRIu64
                              " frames checked, %zu failures",
                              SimulatedSeconds() / 3600.0, report_.Rounds,
                              report_.Microphone.Checked + report_.Speaker.Checked,
                              report_.Failures.size());
                options_.Progress(line);
            }
        }
        // The listener and the gate both point into this object, so they are detached before
        // anything else is wound down. The counts are read after the writer has drained, so that
        // they cover the writes posted in the last round.
        session_->SetDevicesGoneListener({});
        session_->SetCycleGate(nullptr);
        session_->WaitIdle(30s);
        writer_->Drain();
        report_.Presence = script_->Tally();
        report_.PathWrites = writer_->Written();
        report_.PathWritesRefused = writer_->Refused();
        report_.StorageWrites = session_->StorageWrites();
        session_->Close();
        const std::string problem = session_->StorageProblem();
        if (!problem.empty())
            Fail(problem);
        if (report_.PathWritesRefused != 0)
            Fail(std::to_string(report_.PathWritesRefused) + " 'qdlp' writes were refused");
    }
    report_.SimulatedSeconds = SimulatedSeconds();
    report_.WallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    // Wall time and the counts of path and storage writes are left out, so these may differ
    // between two runs whose signatures agree.
    std::uint64_t digest = options_.Seed;
    for (std::uint64_t value :
         {report_.Rounds, report_.IoSessions, report_.SkippedStarts, report_.Dropped,
          report_.Cycles, report_.GainChanges, report_.Microphone.Matched,
          report_.Microphone.Silent, report_.Microphone.Foreign, report_.Speaker.Matched,
          report_.Speaker.Silent, report_.Speaker.Foreign, report_.Presence.Checks,
          report_.Presence.Hides, report_.Presence.Shows})
        digest = Mix(digest, value);
    report_.Signature = digest;
}

// Makes all the draws for starts, lengths and the presence change before any IO runs. presenceAt
// and sequence are left as they came when the round has no presence change.
void Soak::PlanRound(std::uint64_t t0,
                     std::uint64_t roundFrames,
                     std::vector<Planned>& plans,
                     std::uint64_t& presenceAt,
                     std::vector<bool>& sequence)
{
    for (std::size_t role = 0; role < kRoles.size(); ++role)
    {
        // A role sits out one round in five and then draws nothing further.
        if (!dice_.Chance(0.8))
            continue;
        Planned plan;
        plan.Role = role;
        plan.Buffer = static_cast<std::uint32_t>(dice_.Between(kSmallestBuffer, kLargestBuffer));
        // The start falls in the first half of the round, so the subtraction below cannot wrap and
        // at least half the round is left.
        const std::uint64_t delay = dice_.Between(0, roundFrames / 2);
        plan.StartTicks = t0 + FramesToTicks(static_cast<double>(delay));
        // The length is at least one buffer. In the shortest round, 9600 frames, the latest start
        // at 4800 leaves 4800, still more than the largest buffer of 4096.
        plan.Frames =
            dice_.Between(plan.Buffer, std::max<std::uint64_t>(plan.Buffer, roundFrames - delay));
        plans.push_back(plan);
    }
    // Round walks the plans with a single index and looks only at the next one, so they must be in
    // order of start time.
    std::sort(plans.begin(), plans.end(),
              [](const Planned& a, const Planned& b) { return a.StartTicks < b.StartTicks; });
    if (dice_.Chance(0.35))
    {
        presenceAt = t0 + FramesToTicks(static_cast<double>(dice_.Between(0, roundFrames)));
        // Mostly a change of the current state first, then anything.
        bool present = script_->CompanionPresent();
        const std::uint64_t length = dice_.Between(1, 4);
        for (std::uint64_t i = 0; i < length; ++i)
        {
            // Entries after the first may repeat the one before, so a sequence can also hold steps
            // that change nothing.
            present = i == 0 ? (dice_.Chance(0.75) ? !present : present) : dice_.Chance(0.5);
            sequence.push_back(present);
        }
    }
}

// Posts up to two writes for the writer to carry out while the round goes on. Run turns any
// refusal into a failure.
void Soak::PostBackgroundWrites()
{
    const std::uint64_t writes = dice_.Between(0, 2);
    for (std::uint64_t i = 0; i < writes; ++i)
    {
        AudioObjectID target = kAudioObjectPlugInObject;
        // While the feed device is withdrawn the write goes to the plug-in object instead. The
        // draw comes before the lookup, so the dice advance equally in both cases.
        if (dice_.Chance(0.5))
            if (const AudioObjectID feed = session_->FindObject(kRoles[0].UID);
                feed != kAudioObjectUnknown)
                target = feed;
        writer_->Post(target, dice_.Chance(0.5) ? script_->CompanionPath() : script_->PokePath());
    }
}

// Round calls this before it starts any device. The microphone's gain acts on reading, so it may
// change at once; the speaker's is already in the samples in the ring, so it waits until
// SettleTicks have passed since the speaker's last cycle.
void Soak::ChangeGains()
{
    // Volumes on the two visible devices; the kit quantises, so the gain is what reads back.
    const bool speakerMayChange = clock_.Virtual->Now() - speakerLastCycle_ > SettleTicks();
    const halhost::ObjectTree tree = session_->Tree();
    for (const halhost::DeviceNode& device : tree.Devices)
    {
        const bool speaker = device.UID == kRoles[kSpeakerRole].UID;
        const bool microphone = device.UID == kRoles[1].UID;
        // A device that may not change is skipped before the draw, and an eligible one is left
        // alone half the time.
        if (!(microphone || (speaker && speakerMayChange)) || !dice_.Chance(0.5))
            continue;
        static constexpr Float32 kLevels[] = {1.0f, 0.75f, 0.5f, 0.3f, 0.1f};
        const Float32 level = kLevels[dice_.Between(0, 4)];
        const UInt32 mute = dice_.Chance(0.1) ? 1 : 0;
        std::optional<Float32> readBack;
        std::optional<UInt32> muted;
        const halhost::PropertyAccess& access = session_->Access();
        for (const halhost::ControlNode& control : device.Controls)
        {
            if (control.Scalar)
            {
                const auto address = halhost::Address(kAudioLevelControlPropertyScalarValue);
                access.Write(control.ID, address, &level, sizeof level);
                readBack = access.Scalar<Float32>(control.ID, address);
            }
            if (control.BoolValue)
            {
                const auto address = halhost::Address(kAudioBooleanControlPropertyValue);
                access.Write(control.ID, address, &mute, sizeof mute);
                muted = access.Scalar<UInt32>(control.ID, address);
            }
        }
        // Both values are needed to know the gain. Without them the stored gain stays as it was
        // and the run is marked failed.
        if (!readBack || !muted)
        {
            Fail("device \"" + device.Name + "\" lost its volume or mute control");
            continue;
        }
        // A muted device counts as gain 0 whatever its level, so a sink started with it expects
        // zeros.
        const float gain = *muted != 0 ? 0.0f : *readBack;
        (speaker ? speakerGain_ : micGain_) = gain;
        ++report_.GainChanges;
    }
}

// Starts one planned session at the current virtual time, with the gate held. A device that is
// absent is counted and skipped, and is not a failure.
void Soak::StartIo(const Planned& plan, std::vector<std::unique_ptr<Live>>& lives)
{
    const DeviceRole& role = kRoles[plan.Role];
    // Looked up by UID for each start, since the devices may have gone and come back since the
    // last one.
    const AudioObjectID id = session_->FindObject(role.UID);
    const halhost::ObjectTree tree = session_->Tree();
    const halhost::DeviceNode* node = tree.FindDevice(id);
    if (node == nullptr)
    {
        ++report_.SkippedStarts;
        return;
    }
    halhost::CycleGeometry options;
    options.BufferFrames = plan.Buffer;
    auto live = std::make_unique<Live>();
    live->Role = plan.Role;
    live->Io = std::make_unique<DeviceIo>(session_->Driver(), *node, options);
    std::shared_ptr<SoakSource> source;
    if (role.Output)
    {
        source = std::make_shared<SoakSource>(role.Loop);
        live->Io->AddClient(nextClient_++, source, nullptr);
    }
    else
    {
        // Of each pair only one end has a volume: the speaker's acts before the ring and the
        // microphone's after it. The other end gets 1. The sink keeps these values, which hold
        // because gains change only between rounds.
        const bool speakerPair = role.Loop == Pair::Speaker;
        live->Sink = std::make_shared<SoakSink>(role.Loop, speakerPair ? speakerGain_ : 1.0f,
                                                speakerPair ? 1.0f : micGain_);
        live->Io->AddClient(nextClient_++, nullptr, live->Sink);
    }
    // A start that throws is recorded and its Live is dropped; the round goes on with the other
    // devices.
    try
    {
        live->Io->Start();
    }
    catch (const std::exception& e)
    {
        Fail(e.what());
        return;
    }
    // Priming comes before the origins are read, and both come before the first RunCycle, so the
    // client's first frame is tied to the sample time the device really begins at.
    live->Io->Prime(clock_.Virtual->Now(), plan.Frames);
    if (source)
        source->SetOrigin(live->Io->FirstOutputSample());
    else
        live->Sink->SetOrigin(live->Io->FirstInputSample());
    ++report_.IoSessions;
    // 0 stands for no session yet, which std::min alone would keep for ever.
    report_.SmallestBuffer =
        report_.SmallestBuffer == 0 ? plan.Buffer : std::min(report_.SmallestBuffer, plan.Buffer);
    report_.LargestBuffer = std::max(report_.LargestBuffer, plan.Buffer);
    running_.push_back(live->Io.get());
    lives.push_back(std::move(live));
}

// Closes the sessions that have run their length and moves their results into the report. Round
// calls it after each step and once more at the end, so it passes over those already done.
void Soak::StopFinished(std::vector<std::unique_ptr<Live>>& lives)
{
    for (auto& live : lives)
    {
        if (live->Stopped || !live->Io->Finished())
            continue;
        live->Io->Stop();
        live->Stopped = true;
        report_.Cycles += live->Io->CyclesRun();
        // Playing sessions have no sink and add only their cycles. A recording is counted under
        // its pair, so the tap's frames go to Speaker.
        if (live->Sink)
            (kRoles[live->Role].Loop == Pair::Speaker ? report_.Speaker : report_.Microphone)
                .Add(live->Sink->Tally());
    }
}

// Plays one round as a loop over events: find the earliest, move the clock there, handle what is
// due, repeat until nothing is left. The gate is held throughout, except while the presence script
// runs.
void Soak::Round()
{
    halhost::VirtualClock& clock = *clock_.Virtual;
    const std::uint64_t t0 = clock.Now();
    const double longest = options_.LongestRoundSeconds * kRate;
    const std::uint64_t roundFrames =
        dice_.Between(static_cast<std::uint64_t>(0.2 * kRate), static_cast<std::uint64_t>(longest));
    std::vector<Planned> plans;
    std::uint64_t presenceAt = kNever;  // when the companion changes, if it does this round
    std::vector<bool> sequence;
    PlanRound(t0, roundFrames, plans, presenceAt, sequence);

    gate_.Enter();
    ChangeGains();
    PostBackgroundWrites();
    std::vector<std::unique_ptr<Live>> lives;
    std::size_t nextPlan = 0;
    for (;;)
    {
        // The earliest of the next start, the presence change and the wake times of unfinished
        // sessions. With a start due at 9 ms, a change at 7 ms and a wake at 4 ms, the clock moves
        // to 4 ms.
        std::uint64_t next = kNever;
        if (nextPlan < plans.size())
            next = plans[nextPlan].StartTicks;
        next = std::min(next, presenceAt);
        for (const auto& live : lives)
            if (!live->Io->Finished())
                next = std::min(next, live->Io->NextWakeHostTime());
        if (next == kNever)
            break;
        clock.AdvanceTo(next);
        const std::uint64_t now = clock.Now();
        // Several plans can fall due at one instant, so this starts all of them.
        while (nextPlan < plans.size() && plans[nextPlan].StartTicks <= now)
            StartIo(plans[nextPlan++], lives);
        if (presenceAt <= now)
        {
            // Cleared before the script runs, so the change happens once in the round.
            presenceAt = kNever;
            // The script waits for the host's control thread, which must get between cycles.
            gate_.Leave();
            aborted_ = !script_->Run(sequence);
            gate_.Enter();
            // Leaves with the gate held again, as the normal end of the loop does, so the single
            // Leave below fits both.
            if (aborted_)
                break;
        }
        // Devices have different buffer sizes, so at a given instant some are due and the others
        // wait for their own wake time.
        for (const auto& live : lives)
        {
            if (live->Io->Finished() || live->Io->NextWakeHostTime() > now)
                continue;
            live->Io->RunCycle();
            if (live->Role == kSpeakerRole)
                speakerLastCycle_ = now;
        }
        StopFinished(lives);
        gate_.CheckPoint();
    }
    // After a normal round the sessions have finished already; an aborted one can leave some
    // running, and they are stopped here.
    for (auto& live : lives)
        live->Io->Stop();
    StopFinished(lives);
    // Emptied while the gate is still held and before lives is cleared, so the listener cannot
    // meet a pointer to a destroyed session.
    running_.clear();
    gate_.Leave();
    lives.clear();

    // The last cycles may end after the planned length, and the max keeps the clock from being
    // asked to go back.
    clock.AdvanceTo(std::max(clock.Now(), t0 + FramesToTicks(static_cast<double>(roundFrames))));
    // An idle stretch of up to LongestGapSeconds, which also gives the speaker's ring time to
    // settle before the next ChangeGains.
    const auto gap =
        dice_.Between(0, static_cast<std::uint64_t>(options_.LongestGapSeconds * kRate));
    clock.AdvanceTo(clock.Now() + FramesToTicks(static_cast<double>(gap)));
    ++report_.Rounds;
}

}  // namespace

// Both pairs must have matched at least one frame, so a run that recorded nothing but silence does
// not pass.
bool SoakReport::Passed() const
{
    return Failures.empty() && Microphone.Foreign == 0 && Speaker.Foreign == 0 &&
           Presence.Mismatches == 0 && Microphone.Matched > 0 && Speaker.Matched > 0;
}

SoakReport RunSoak(const SoakOptions& options)
{
    SoakReport report;
    Soak soak(options, report);
    soak.Run();
    // Added here and not through Fail, so the report names the cause even when the list is already
    // at its limit.
    if (report.Microphone.Foreign != 0 || report.Speaker.Foreign != 0)
        report.Failures.push_back("foreign audio recorded (see the frame counts)");
    return report;
}

std::string Describe(const SoakReport& r)
{
    std::string text;
    char line[256];
    // A line is cut at 255 characters by snprintf, so a long failure text loses its end but cannot
    // overrun the buffer.
    auto add = [&](const char* format, auto... values)
    {
        std::snprintf(line, sizeof line, format, values...);
        text += line;
        text += '\n';
    };
    add("simulated %.2f hours (%.0f s) in %.1f s wall time (%.0fx real time)",
        r.SimulatedSeconds / 3600.0, r.SimulatedSeconds, r.WallSeconds,
        r.WallSeconds > 0 ? r.SimulatedSeconds / r.WallSeconds : 0.0);
    add("%" PRIu64 " rounds, %" PRIu64 " IO sessions (%" PRIu64 " ended by withdrawal, %" PRIu64
        " not started while withdrawn), %" PRIu64 " cycles, buffers %u..%u frames, %" PRIu64
        " volume/mute changes",
        r.Rounds, r.IoSessions, r.Dropped, r.SkippedStarts, r.Cycles, r.SmallestBuffer,
        r.LargestBuffer, r.GainChanges);
    for (const auto& [name, tally] :
         {std::pair{"microphone pair", &r.Microphone}, std::pair{"speaker pair", &r.Speaker}})
    {
        add("%s: %" PRIu64 " frames recorded: %" PRIu64 " the played frame (%.1f%%), %" PRIu64
            " silence, %" PRIu64 " foreign",
            name, tally->Checked, tally->Matched,
            tally->Checked ? 100.0 * tally->Matched / tally->Checked : 0.0, tally->Silent,
            tally->Foreign);
        if (tally->Foreign != 0)
            add("  first foreign frame at sample time %" PRId64
                ": got (%.9g, %.9g), played (%.9g, %.9g)",
                tally->FirstForeign, tally->FirstGot[0], tally->FirstGot[1], tally->FirstWant[0],
                tally->FirstWant[1]);
    }
    add("presence: %" PRIu64 " sequences, %" PRIu64 " stepped checks compared, %" PRIu64
        " mismatches, %" PRIu64 " withdrawals, %" PRIu64 " returns, %" PRIu64 " renames",
        r.Presence.Sequences, r.Presence.Checks, r.Presence.Mismatches, r.Presence.Hides,
        r.Presence.Shows, r.Presence.Renames);
    add("'qdlp' writes: %" PRIu64 " (%" PRIu64 " refused), storage writes %" PRIu64, r.PathWrites,
        r.PathWritesRefused, r.StorageWrites);
    add("signature %016" PRIx64, r.Signature);
    for (const std::string& failure : r.Failures)
        add("FAILURE: %s", failure.c_str());
    add("%s", r.Passed() ? "soak passed" : "soak FAILED");
    return text;
}

}  // namespace halsoak
