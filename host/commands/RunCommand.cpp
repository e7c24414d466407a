// run: clients playing and recording on the plug-in's devices. Sounds stream from disk and
// recordings stream to disk, at each device's own rate and channel count; everything a path can
// be made to do wrong is refused before any IO runs.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>

#include "commands/CommandSupport.hpp"
#include "commands/Commands.hpp"
#include "commands/FindingReport.hpp"
#include "commands/RunReport.hpp"
#include "core/HostError.hpp"
#include "core/Numbers.hpp"
#include "core/TerminalText.hpp"
#include "io/Interrupt.hpp"
#include "io/StreamedPlaySource.hpp"
#include "io/StreamedRecordSink.hpp"
#include "product/QuendrelPlugin.hpp"
#include "rules/DeviceNumbers.hpp"
#include "tasks/IoDrive.hpp"
#include "tasks/PropertyOps.hpp"

namespace halhost
{
namespace
{

// A client's times from --lifetime and --buffer-change, in seconds until its device's rate is
// known.
struct ClientTimes
{
    double From = 0.0;
    std::optional<double> Until;
    std::optional<std::pair<double, std::uint32_t>> Change;  // at, frames

    ClientPlan Plan(AudioObjectID device,
                    std::shared_ptr<PlaySource> play,
                    std::shared_ptr<RecordSink> record,
                    double rate) const
    {
        const auto frames = [rate](double seconds)
        { return static_cast<std::int64_t>(std::llround(seconds * rate)); };
        ClientLifetime lifetime{frames(From), Until ? frames(*Until) : -1};
        std::optional<BufferChange> change;
        if (Change)
            change = BufferChange{frames(Change->first), Change->second};
        return ClientPlan{device, std::move(play), std::move(record), lifetime, change};
    }
};

// "CLIENT:A:B" split in three; throws a usage error naming `option` otherwise.
std::array<std::string, 3> SplitClientSpec(const std::string& text, const char* option)
{
    const auto first = text.find(':');
    const auto second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos || text.find(':', second + 1) != std::string::npos)
        throw HostError(ExitCode::Usage, std::string("run: ") + option +
                                             " takes three fields separated by ':', not \"" +
                                             EscapeControls(text) + "\"");
    return {text.substr(0, first), text.substr(first + 1, second - first - 1),
            text.substr(second + 1)};
}

std::vector<ClientTimes> ParseClientTimes(const RunOptions& run, std::size_t clients)
{
    std::vector<ClientTimes> times(clients);
    // Each client's entry once per option: a second would silently replace the first.
    std::set<std::pair<std::string, std::size_t>> given;
    const auto client = [&](const std::string& text, const char* option) -> ClientTimes&
    {
        const std::optional<double> n = ParseFiniteNumber(text);
        if (!n || *n < 1 || *n > static_cast<double>(clients) || *n != std::floor(*n))
            throw HostError(ExitCode::Usage, std::string("run: ") + option + ": no client \"" +
                                                 EscapeControls(text) + "\" (there are " +
                                                 std::to_string(clients) + ")");
        const auto index = static_cast<std::size_t>(*n) - 1;
        if (!given.emplace(option, index).second)
            throw HostError(ExitCode::Usage, std::string("run: ") + option + ": client " +
                                                 std::to_string(index + 1) +
                                                 " is given twice; one entry each");
        return times[index];
    };
    const auto seconds = [](const std::string& text, const char* option)
    {
        const std::optional<double> s = ParseFiniteNumber(text);
        if (!s || *s < 0 || *s > 1e7)
            throw HostError(ExitCode::Usage, std::string("run: ") + option +
                                                 ": not a time in seconds: \"" +
                                                 EscapeControls(text) + "\"");
        return *s;
    };
    for (const std::string& text : run.Lifetimes)
    {
        const auto fields = SplitClientSpec(text, "--lifetime");
        ClientTimes& times = client(fields[0], "--lifetime");
        times.From = seconds(fields[1], "--lifetime");
        if (!fields[2].empty())
            times.Until = seconds(fields[2], "--lifetime");
        if (times.Until && *times.Until <= times.From)
            throw HostError(ExitCode::Usage,
                            "run: --lifetime: a client must leave after it "
                            "joins: \"" +
                                EscapeControls(text) + "\"");
    }
    for (const std::string& text : run.BufferChanges)
    {
        const auto fields = SplitClientSpec(text, "--buffer-change");
        ClientTimes& times = client(fields[0], "--buffer-change");
        const std::optional<double> frames = ParseFiniteNumber(fields[2]);
        if (!frames || *frames < 16 || *frames > 16384 || *frames != std::floor(*frames))
            throw HostError(ExitCode::Usage,
                            "run: --buffer-change: FRAMES must be a whole "
                            "number from 16 to 16384, not \"" +
                                EscapeControls(fields[2]) + "\"");
        times.Change = std::make_pair(seconds(fields[1], "--buffer-change"),
                                      static_cast<std::uint32_t>(*frames));
    }
    return times;
}

namespace fs = std::filesystem;

// A message of the run on standard error, escaped, and dropped once a closed pipe met it.
void Warn(const std::string& text)
{
    ReportLine(stderr, "hal-host: " + EscapeControls(text));
}

std::string ShownSeconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// What the command line places in the run's time lies inside it: a join or a sleep at or after
// the end would never happen, and is refused; a leave after the end is the end, and is said.
void RequireWithinRun(const std::vector<ClientTimes>& times,
                      const std::optional<SystemSleep>& sleep,
                      const RunLength& length)
{
    if (length.Unlimited || !length.Seconds)
        return;
    const double end = *length.Seconds;
    const std::string endText = " the run's end at " + ShownSeconds(end) + " s";
    for (std::size_t i = 0; i < times.size(); ++i)
    {
        const std::string client = "client " + std::to_string(i + 1);
        if (times[i].From > 0 && times[i].From >= end)
            throw HostError(ExitCode::Usage, "run: --lifetime: " + client + " would join at " +
                                                 ShownSeconds(times[i].From) + " s, at or after" +
                                                 endText);
        if (times[i].Until && *times[i].Until > end)
            Warn("--lifetime: " + client + " leaves at " + ShownSeconds(*times[i].Until) +
                 " s, after" + endText + "; it stays to the end");
        if (times[i].Change && times[i].Change->first >= end)
            throw HostError(ExitCode::Usage,
                            "run: --buffer-change: " + client + " would change it at " +
                                ShownSeconds(times[i].Change->first) + " s, at or after" + endText);
    }
    if (sleep && sleep->At >= end)
        throw HostError(ExitCode::Usage, "run: --sleep at " + ShownSeconds(sleep->At) +
                                             " s would come at or after" + endText);
}

std::chrono::milliseconds Millis(double seconds)
{
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
}

const DeviceNode& RequireDevice(const Session& session,
                                const std::string& text,
                                std::chrono::milliseconds wait,
                                bool output,
                                ObjectTree& tree)
{
    const AudioObjectID id = RequireObjectOrExplain(session, text, wait);
    tree = session.Tree();
    const DeviceNode* device = tree.FindDevice(id);
    if (device == nullptr)
        throw HostError(ExitCode::Lookup, "\"" + text + "\" is not a device");
    // Before its rate sizes a sound or a recording: a bad number is the device's.
    if (const std::vector<NumberFault> faults = DeviceNumberFaults(*device); !faults.empty())
        throw HostError(ExitCode::Value,
                        "device \"" + device->Name + "\": " + NumberFaultText(faults.front()));
    if (output && !device->HasOutput())
        throw HostError(ExitCode::Lookup,
                        "device \"" + device->Name + "\" has no output to play into");
    if (!output && !device->HasInput())
        throw HostError(ExitCode::Lookup,
                        "device \"" + device->Name + "\" has no input to record from");
    return *device;
}

// A device as every line of the run names it, whatever way the command line named it:
// "Quendrel Speaker" (com.tallowmere.mic.driver.speaker).
std::string DeviceLabel(const DeviceNode& device)
{
    return "\"" + device.Name + "\" (" + device.UID + ")";
}

double RateOf(const DeviceNode& device)
{
    return device.SampleRate > 0 ? device.SampleRate : 48000.0;
}

// One name per file, whatever way the path spells it: "-" stays "-".
std::string Identity(const fs::path& file)
{
    if (file == "-")
        return "-";
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(fs::absolute(file), ec);
    return ec ? fs::absolute(file).lexically_normal().string() : canonical.string();
}

[[noreturn]] void Refuse(const fs::path& file, const std::string& why)
{
    throw HostError(ExitCode::AudioFile, "audio file " + file.string() + ": " + why);
}

// Everything about the files that can be known before the session opens.
void CheckFiles(const RunOptions& run)
{
    std::map<std::string, const DeviceFile*> recordings;
    for (const DeviceFile& record : run.Record)
    {
        CheckRecordTarget(record.File);
        RecordingFormatFor(record.File, SampleEncoding::Float32);  // the extension is known
        if (!recordings.emplace(Identity(record.File), &record).second)
            Refuse(record.File, "named by two --record options; each recording needs its own file");
    }
    bool stdinTaken = false;
    for (const DeviceFile& play : run.Play)
    {
        if (play.File == "-")
        {
            if (stdinTaken)
                Refuse("-", "standard input can be played only once");
            stdinTaken = true;
            if (!run.Seconds)
                throw HostError(ExitCode::Usage,
                                "run: --seconds is needed to play standard input (its length is "
                                "not known in advance)");
            continue;
        }
        CheckAudioInput(play.File);
        bool same = recordings.count(Identity(play.File)) != 0;
        // Another name of the same file (a hard link) too.
        for (const DeviceFile& record : run.Record)
        {
            std::error_code ec;
            same = same || (record.File != "-" && fs::equivalent(play.File, record.File, ec));
        }
        if (same)
            Refuse(play.File, "is both played and recorded; record into another file");
    }
}

struct Recording
{
    const DeviceFile* Option = nullptr;
    const DeviceNode* Device = nullptr;
    std::shared_ptr<StreamedRecordSink> Sink;
    double Rate = 0.0;      // the device's
    double FileRate = 0.0;  // the file's: the device's unless --rate
};

struct Playing
{
    const DeviceFile* Option = nullptr;
    const DeviceNode* Device = nullptr;
    std::shared_ptr<StreamedPlaySource> Source;
    int FileRate = 0;
};

const DeviceIoReport* ReportOf(const std::vector<DeviceIoReport>& reports, AudioObjectID id)
{
    for (const DeviceIoReport& report : reports)
        if (report.Device == id)
            return &report;
    return nullptr;
}

// What the command knows between its three steps.
struct RunPlan
{
    FILE* Out = stdout;  // the report's stream
    std::shared_ptr<Session> Opened;
    std::shared_ptr<NoticeCollector> Notices;
    std::chrono::milliseconds Wait{};
    std::optional<SandboxReport> Sandbox;
    std::vector<std::string> SandboxLines;
    std::vector<std::pair<std::string, PropertyValue>> Sets;
    std::vector<ObjectTree> Trees;  // the devices' nodes that Playing and Recording point into
    std::vector<ClientPlan> Clients;
    std::vector<Playing> Plays;
    std::vector<Recording> Recordings;
    RunLength Length;
};

PlayedReport PlayedOf(const Playing& play, const DeviceIoReport* io)
{
    PlayedReport played;
    played.Device = play.Device->Name;
    played.UID = play.Device->UID;
    played.File = play.Option->File.string();
    played.FileRate = play.FileRate;
    played.Rate = RateOf(*play.Device);
    played.Frames = play.Source->Frames();
    played.Gaps = play.Source->Gaps();
    if (io != nullptr)
        for (const FrameRange& range : io->Skipped.Ranges())
            played.Gaps.Add(range.Begin, range.End);
    played.MissingFrames = play.Source->MissingFrames();
    played.ClaimedFrames = play.Source->ClaimedFrames();
    played.BreakReason = played.MissingFrames > 0 ? play.Source->BreakReason() : std::string();
    return played;
}

// The recording's file finished (or, when it cannot be, its error in the report's errors).
RecordedReport Finish(const Recording& recording, const DeviceIoReport* io, RunReport& report)
{
    const bool gone = io != nullptr && io->WithdrawnAt >= 0;
    RecordedReport recorded;
    recorded.Device = recording.Device->Name;
    recorded.UID = recording.Device->UID;
    recorded.File = recording.Option->File.string();
    recorded.Rate = recording.Rate;
    recorded.FileRate = recording.FileRate;
    recorded.Channels = recording.Sink->File().Channels();
    recorded.Format = recording.Sink->File().Format().Name;
    try
    {
        // Interrupted before any audio arrived: nothing to keep, and a file the user had
        // stays as it was.
        if (report.Signal != 0 && recording.Sink->FramesReached() == 0)
            throw HostError(ExitCode::AudioFile, "audio file " + recorded.File +
                                                     ": not written (interrupted before any "
                                                     "audio arrived)");
        // Interrupted or withdrawn: the recording ends where the audio did, unpadded.
        recording.Sink->Finish(report.Signal == 0 && !gone);
        recorded.Written = true;
    }
    catch (const HostError& e)
    {
        report.Errors.push_back(e.what());
        recorded.Error = e.what();
    }
    recorded.Frames = recording.Sink->FramesWritten();
    recorded.Gaps = recording.Sink->Gaps();
    if (gone)
        recorded.WithdrawnAt = io->WithdrawnAt;
    recorded.DeviceFrames = recording.Sink->FramesReached();
    return recorded;
}

// Everything up to IO: the files checked, the session opened, the registrations and
// assignments made, each client's device found and its file opened. What a long run needs said
// first (the sandbox, the assignments, what plays where) is said as it happens, in text.
RunPlan PlanRun(const HostOptions& options)
{
    const RunOptions& run = options.Run;
    RunPlan plan;
    CheckFiles(run);
    // Recording to standard output: it holds the file, so the report goes to standard error.
    const bool stdoutTaken = std::any_of(run.Record.begin(), run.Record.end(),
                                         [](const DeviceFile& r) { return r.File == "-"; });
    plan.Out = stdoutTaken ? stderr : stdout;
    auto say = [&](const std::string& line)
    {
        if (!run.Json)
            ReportLine(plan.Out, EscapeControls(line));
    };

    SessionOpening how = OpeningOf(options);
    how.Clock = run.Clock;
    plan.Opened = Session::Open(options.Bundle, options.StateFolder, how);
    Session* session = plan.Opened.get();
    if (const Sandbox* sandbox = session->AppliedSandbox())
    {
        plan.SandboxLines = SandboxLines(*sandbox);
        for (const std::string& line : plan.SandboxLines)
            say(line);
        plan.Sandbox = sandbox->Report();
    }
    // Notifications that break the server's rules, from the control thread.
    plan.Notices = std::make_shared<NoticeCollector>(!run.AbortConfigurationChanges);
    session->SetEventListener([notices = plan.Notices, session](
                                  const HostEvent& event, std::chrono::steady_clock::time_point)
                              { notices->Take(event, *session); });
    if (run.AbortConfigurationChanges)
        session->SetConfigurationPolicy(Session::ConfigurationPolicy::Abort);

    // Registered paths bring the devices back a moment later: unless --wait says how long, wait
    // longer for them then.
    const double waitSeconds = run.Register.empty() || options.WaitGiven
                                   ? options.WaitSeconds
                                   : std::max(options.WaitSeconds, 10.0);
    plan.Wait = Millis(waitSeconds);
    const auto wait = plan.Wait;
    for (const std::string& path : run.Register)
        RequireAppPath(*session, path, wait);
    for (const PropertyAssignment& assignment : run.Sets)
    {
        const auto [property, value] = ApplyAssignment(*session, assignment, wait);
        say(property.Name + " = " + ValueText(value));
        plan.Sets.emplace_back(property.Name, value);
    }

    const std::vector<ClientTimes> times =
        ParseClientTimes(run, run.Play.size() + run.Record.size());
    std::uint32_t largestFrames = run.Geometry.BufferFrames;
    for (const ClientTimes& client : times)
        if (client.Change)
            largestFrames = std::max(largestFrames, client.Change->second);
    std::vector<ObjectTree>& trees = plan.Trees;
    trees.resize(run.Play.size() + run.Record.size());
    std::size_t nextTree = 0;
    std::vector<ClientPlan>& plans = plan.Clients;
    std::vector<Playing>& playing = plan.Plays;
    std::vector<Recording>& recordings = plan.Recordings;
    double playRate = 48000.0;
    std::int64_t longest = 0;
    for (const DeviceFile& play : run.Play)
    {
        ObjectTree& tree = trees[nextTree++];
        const DeviceNode& device = RequireDevice(*session, play.Device, wait, true, tree);
        playRate = RateOf(device);
        auto reader = std::make_unique<SoundReader>(play.File, playRate);
        const int fileRate = reader->FileRate();
        auto source =
            std::make_shared<StreamedPlaySource>(std::move(reader), largestFrames, playRate);
        longest = std::max(longest, source->Frames());
        plans.push_back(times[plans.size()].Plan(device.ID, source, nullptr, playRate));
        playing.push_back(Playing{&play, &device, source, fileRate});
        std::string line = "playing " + play.File.string() + " into " + DeviceLabel(device);
        if (fileRate != static_cast<int>(std::lround(playRate)))
            line += ", converted from " + std::to_string(fileRate) + " Hz to " +
                    std::to_string(static_cast<int>(std::lround(playRate))) + " Hz";
        say(line);
    }
    RunLength& length = plan.Length;
    if (run.Seconds)
        length.Seconds = run.Seconds;
    else if (!run.Play.empty())
        // The longest sound and the time it takes to come back through a loop, at the rate of
        // the device it plays into.
        length.Seconds =
            static_cast<double>(longest + 3ll * largestFrames + run.Geometry.InputOffset() +
                                run.Geometry.OutputOffset()) /
            playRate;
    else
        length.Unlimited = true;
    RequireWithinRun(times, run.Sleep, length);
    for (const DeviceFile& record : run.Record)
    {
        ObjectTree& tree = trees[nextTree++];
        const DeviceNode& device = RequireDevice(*session, record.Device, wait, false, tree);
        const double rate = RateOf(device);
        // The recording holds the first input stream, as the device delivers it.
        const StreamNode* stream = nullptr;
        for (const StreamNode& s : device.Streams)
            if (s.Direction == 1)
            {
                stream = &s;
                break;
            }
        SampleEncoding encoding = SampleEncoding::Float32;
        std::string why;
        if (stream == nullptr || !NativeEncoding(stream->PhysicalFormat, encoding, why))
            throw HostError(ExitCode::Failure, "device \"" + device.Name + "\": " +
                                                   (why.empty() ? "no input stream" : why));
        const std::uint32_t channels = stream->PhysicalFormat.mChannelsPerFrame;
        const std::int64_t frames =
            length.Unlimited ? -1 : static_cast<std::int64_t>(length.FramesAt(rate));
        const RecordingFormat format = RecordingFormatFor(record.File, encoding);
        if (frames > 0 && format.MaxDataBytes != 0 && format.BytesPerSample != 0 &&
            static_cast<std::uint64_t>(frames) * channels * format.BytesPerSample >
                format.MaxDataBytes)
            Refuse(record.File, "the recording would pass the 4 GiB that " + format.Name +
                                    " can hold; record to .wav, .w64, .rf64 or .caf");
        const double fileRate = run.RecordRate ? *run.RecordRate : rate;
        auto file = std::make_unique<RecordingFile>(record.File, fileRate, channels, encoding);
        // Said when it happens: a run of hours must not hide a full disk until its end.
        auto sink = std::make_shared<StreamedRecordSink>(
            std::move(file), frames, largestFrames, rate, fileRate,
            [](const std::string& why)
            { PrintMessage(why + "; this recording stops here, the others go on"); });
        plans.push_back(times[plans.size()].Plan(device.ID, nullptr, sink, rate));
        recordings.push_back(Recording{&record, &device, sink, rate, fileRate});
    }
    for (const Playing& play : playing)
        for (const Recording& recording : recordings)
        {
            // At the largest B of the run, the longest delay.
            CycleGeometry largest = run.Geometry;
            largest.BufferFrames = largestFrames;
            if (const std::string warning =
                    LoopbackLossWarning(*session, *play.Device, *recording.Device, largest);
                !warning.empty())
                Warn(warning);
        }
    if (length.Unlimited && !run.Record.empty())
        Warn("recording until interrupted (Ctrl-C)");
    return plan;
}

// The IO of the plan, until its length, a signal or a withdrawal ends it; then the files
// finished and what happened gathered in one report.
RunReport RunPlanned(const RunPlan& plan, const RunOptions& run)
{
    Session& session = *plan.Opened;
    std::vector<DeviceIoReport> reports;
    if (!plan.Clients.empty())
        reports = PlayAndRecord(session, plan.Clients, run.Geometry, plan.Length, run.Sleep);
    RunReport report;
    report.Sandbox = plan.Sandbox;
    report.SandboxLines = plan.SandboxLines;
    report.Sets = plan.Sets;
    report.FailOnGaps = run.FailOnGaps;
    report.Signal = InterruptSignal();
    for (const Playing& play : plan.Plays)
    {
        report.Played.push_back(PlayedOf(play, ReportOf(reports, play.Device->ID)));
        if (const std::string error = play.Source->Error(); !error.empty())
            report.Errors.push_back(error);
    }
    for (const Recording& recording : plan.Recordings)
        report.Recorded.push_back(
            Finish(recording, ReportOf(reports, recording.Device->ID), report));
    report.EndTree = session.Tree();
    report.Devices = std::move(reports);
    session.WaitIdle(plan.Wait);
    session.SetEventListener({});
    report.Noticed = plan.Notices->Findings();
    const Session::ConfigurationCounts requests = session.ConfigurationChanges();
    report.ConfigurationsPerformed = requests.Performed;
    report.ConfigurationsAborted = requests.Aborted;
    return report;
}

}  // namespace

void RunCommand(const HostOptions& options)
{
    InterruptScope interruptScope;
    const RunPlan plan = PlanRun(options);
    const RunReport report = RunPlanned(plan, options.Run);
    if (options.Run.Json)
        PrintRunJson(report, plan.Out);
    else
        PrintRunText(report, plan.Out);
    CloseSession(*plan.Opened);
    if (const std::optional<HostError> failure = RunFailure(report))
        throw *failure;
}

}  // namespace halhost
