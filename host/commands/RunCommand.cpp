// run: clients playing and recording on the plug-in's devices. Sounds stream from disk and
// recordings stream to disk, at each device's own rate and channel count; everything a path can
// be made to do wrong is refused before any IO runs.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "commands/CommandSupport.hpp"
#include "commands/Commands.hpp"
#include "commands/FindingReport.hpp"
#include "core/Counted.hpp"
#include "core/HostError.hpp"
#include "core/Numbers.hpp"
#include "core/TerminalText.hpp"
#include "io/Interrupt.hpp"
#include "io/StreamedPlaySource.hpp"
#include "io/StreamedRecordSink.hpp"
#include "ops/IoDrive.hpp"
#include "ops/PropertyOps.hpp"
#include "product/QuendrelPlugin.hpp"
#include "props/ValueJson.hpp"
#include "rules/DeviceNumbers.hpp"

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

std::string RangesText(const GapLog& gaps)
{
    std::string text;
    for (const FrameRange& range : gaps.Ranges())
        text += (text.empty() ? "" : ", ") + std::to_string(range.Begin) + "-" +
                std::to_string(range.End - 1);
    if (gaps.Count() > gaps.Ranges().size())
        text += " and " + std::to_string(gaps.Count() - gaps.Ranges().size()) + " more";
    return text;
}

nlohmann::json RangesJson(const GapLog& gaps)
{
    nlohmann::json ranges = nlohmann::json::array();
    for (const FrameRange& range : gaps.Ranges())
        ranges.push_back({{"begin", range.Begin}, {"end", range.End}});
    return ranges;
}

const DeviceIoReport* ReportOf(const std::vector<DeviceIoReport>& reports, AudioObjectID id)
{
    for (const DeviceIoReport& report : reports)
        if (report.Device == id)
            return &report;
    return nullptr;
}

}  // namespace

void RunCommand(const HostOptions& options)
{
    const RunOptions& run = options.Run;
    InterruptScope interruptScope;
    CheckFiles(run);
    // Recording to standard output: it holds the file, so the report goes to standard error.
    const bool stdoutTaken = std::any_of(run.Record.begin(), run.Record.end(),
                                         [](const DeviceFile& r) { return r.File == "-"; });
    FILE* report = stdoutTaken ? stderr : stdout;
    nlohmann::json json = nlohmann::json::object();
    auto say = [&](const std::string& line)
    {
        if (!run.Json)
            ReportLine(report, EscapeControls(line));
    };

    SessionOpening how = OpeningOf(options);
    how.Clock = run.Clock;
    auto session = Session::Open(options.Bundle, options.StateFolder, how);
    if (const Sandbox* sandbox = session->AppliedSandbox())
    {
        const std::vector<std::string> lines = SandboxLines(*sandbox);
        for (const std::string& line : lines)
            say(line);
        json["sandbox"] = {{"abi", sandbox->Report().Abi},
                           {"network_restricted", sandbox->Report().NetworkRestricted},
                           {"temporary", sandbox->Report().Temporary.string()},
                           {"lines", lines}};
    }
    // Notifications that break the server's rules, from the control thread.
    const auto notices = std::make_shared<NoticeCollector>(!run.AbortConfigurationChanges);
    session->SetEventListener([notices, host = session.get()](const HostEvent& event,
                                                              std::chrono::steady_clock::time_point)
                              { notices->Take(event, *host); });
    if (run.AbortConfigurationChanges)
        session->SetConfigurationPolicy(Session::ConfigurationPolicy::Abort);

    // Registered paths bring the devices back a moment later: wait longer for them then.
    const double waitSeconds =
        run.Register.empty() ? options.WaitSeconds : std::max(options.WaitSeconds, 10.0);
    const auto wait = Millis(waitSeconds);
    for (const std::string& path : run.Register)
        RequireAppPath(*session, path, wait);
    for (const PropertyAssignment& assignment : run.Sets)
    {
        const auto [property, value] = ApplyAssignment(*session, assignment, wait);
        say(property.Name + " = " + ValueText(value));
        json["set"][property.Name] = ValueJson(value);
    }

    const std::vector<ClientTimes> times =
        ParseClientTimes(run, run.Play.size() + run.Record.size());
    std::uint32_t largestFrames = run.Geometry.BufferFrames;
    for (const ClientTimes& client : times)
        if (client.Change)
            largestFrames = std::max(largestFrames, client.Change->second);
    std::vector<ObjectTree> trees(run.Play.size() + run.Record.size());
    std::size_t nextTree = 0;
    std::vector<ClientPlan> plans;
    std::vector<Playing> playing;
    std::vector<Recording> recordings;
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
    RunLength length;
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
    std::vector<DeviceIoReport> reports;
    if (!plans.empty())
        reports = PlayAndRecord(*session, plans, run.Geometry, length, run.Sleep);
    const int signal = InterruptSignal();

    bool withdrawn = false;
    bool anyGaps = false;
    std::vector<std::string> errors;
    for (const Playing& play : playing)
    {
        const DeviceIoReport* io = ReportOf(reports, play.Device->ID);
        nlohmann::json entry = {{"device", play.Device->Name},
                                {"uid", play.Device->UID},
                                {"file", play.Option->File.string()},
                                {"file_rate", play.FileRate},
                                {"rate", NumberJson(RateOf(*play.Device))},
                                {"frames", play.Source->Frames()}};
        GapLog gaps = play.Source->Gaps();
        if (io != nullptr)
            for (const FrameRange& range : io->Skipped.Ranges())
                gaps.Add(range.Begin, range.End);
        entry["gaps"] = RangesJson(gaps);
        entry["gap_frames"] = gaps.Frames();
        if (gaps.Count() > 0)
        {
            anyGaps = true;
            Warn("warning: " + Counted(gaps.Count(), "gap", "gaps") + " playing " +
                 play.Option->File.string() + " into \"" + play.Device->Name + "\" (" +
                 std::to_string(gaps.Frames()) + " frames not played in time), at frames " +
                 RangesText(gaps) + " of the sound");
        }
        if (const std::int64_t missing = play.Source->MissingFrames(); missing > 0)
        {
            const std::int64_t claimed = play.Source->ClaimedFrames();
            entry["missing_frames"] = missing;
            const std::string why = play.Source->BreakReason();
            Warn("warning: " + play.Option->File.string() + " holds only " +
                 std::to_string(claimed - missing) + " of the " + std::to_string(claimed) +
                 " frames its header claims (at its " + std::to_string(play.FileRate) +
                 " Hz); the missing " + std::to_string(missing) + " were not played" +
                 (why.empty() ? std::string(" (the file is cut short)")
                              : " (decoding broke off: " + why + ")"));
        }
        if (const std::string error = play.Source->Error(); !error.empty())
            errors.push_back(error);
        json["played"].push_back(entry);
    }
    for (const Recording& recording : recordings)
    {
        const DeviceIoReport* io = ReportOf(reports, recording.Device->ID);
        const bool gone = io != nullptr && io->WithdrawnAt >= 0;
        withdrawn = withdrawn || gone;
        nlohmann::json entry = {{"device", recording.Device->Name},
                                {"uid", recording.Device->UID},
                                {"file", recording.Option->File.string()},
                                {"rate", NumberJson(recording.Rate)},
                                {"file_rate", NumberJson(recording.FileRate)},
                                {"channels", recording.Sink->File().Channels()},
                                {"format", recording.Sink->File().Format().Name}};
        try
        {
            // Interrupted before any audio arrived: nothing to keep, and a file the user had
            // stays as it was.
            if (signal != 0 && recording.Sink->FramesReached() == 0)
                throw HostError(ExitCode::AudioFile, "audio file " +
                                                         recording.Option->File.string() +
                                                         ": not written (interrupted before any "
                                                         "audio arrived)");
            // Interrupted or withdrawn: the recording ends where the audio did, unpadded.
            recording.Sink->Finish(signal == 0 && !gone);
            entry["written"] = true;
        }
        catch (const HostError& e)
        {
            errors.push_back(e.what());
            entry["written"] = false;
            entry["error"] = e.what();
        }
        const GapLog& gaps = recording.Sink->Gaps();
        const std::uint64_t frames = recording.Sink->FramesWritten();
        entry["frames"] = frames;
        entry["gaps"] = RangesJson(gaps);
        entry["gap_frames"] = gaps.Frames();
        if (gone)
            entry["withdrawn_at"] = io->WithdrawnAt;
        entry["device_frames"] = recording.Sink->FramesReached();
        const bool converted = recording.FileRate != recording.Rate;
        if (entry["written"])
            say("recorded " + DeviceLabel(*recording.Device) + " into " +
                recording.Option->File.string() + " (" + std::to_string(frames) + " frames at " +
                std::to_string(static_cast<int>(std::lround(recording.FileRate))) + " Hz, " +
                std::to_string(recording.Sink->File().Channels()) + " channels, " +
                recording.Sink->File().Format().Name +
                (converted ? ", converted from the device's " +
                                 std::to_string(static_cast<int>(std::lround(recording.Rate))) +
                                 " Hz as --rate asks"
                           : std::string()) +
                ")");
        if (gaps.Count() > 0)
        {
            anyGaps = true;
            Warn("warning: " + Counted(gaps.Count(), "gap", "gaps") + " in " +
                 recording.Option->File.string() + " (" + std::to_string(gaps.Frames()) +
                 " frames lost, silent in the file), at frames " + RangesText(gaps) +
                 (converted ? " of the device's rate" : ""));
        }
        json["recorded"].push_back(entry);
    }
    const ObjectTree endTree = session->Tree();
    json["devices"] = nlohmann::json::array();
    bool refused = false;  // a client's AddDeviceClient, StartIO or a stamp failed
    for (const DeviceIoReport& io : reports)
    {
        if (io.WithdrawnAt >= 0)
            withdrawn = true;
        for (const Finding& finding : io.Findings)
            refused = refused || finding.What == Rule::CallFailed;
        // The server's view of the device's clock, and the rules it broke.
        say(ClockLine(io, endTree));
        for (const Finding& finding : io.Findings)
            std::fprintf(stderr, "hal-host: finding %s\n", FindingLine(finding, endTree).c_str());
        json["devices"].push_back({{"id", io.Device},
                                   {"name", DeviceNameOf(io.Device, endTree)},
                                   {"clock", ClockJson(io)},
                                   {"findings", FindingsJson(io.Findings, endTree)},
                                   {"configuration_changes", io.ConfigurationChanges}});
    }
    session->WaitIdle(wait);
    session->SetEventListener({});
    const std::vector<Finding> noticed = notices->Findings();
    json["findings"] = FindingsJson(noticed, endTree);
    const Session::ConfigurationCounts requests = session->ConfigurationChanges();
    json["configuration_requests"] = {{"performed", requests.Performed},
                                      {"aborted", requests.Aborted}};
    for (const Finding& finding : noticed)
        std::fprintf(stderr, "hal-host: finding %s\n", FindingLine(finding, endTree).c_str());
    if (signal != 0)
        json["interrupted"] = InterruptSignalName(signal);
    json["gaps"] = anyGaps;
    if (run.Json)
        ReportLine(report, JsonText(json));
    CloseSession(*session);
    for (std::size_t i = signal != 0 ? 0 : 1; i < errors.size(); ++i)
        Warn(errors[i]);
    if (!errors.empty() && signal == 0)
        throw HostError(ExitCode::AudioFile, errors.front());
    if (signal != 0)
        throw HostError(static_cast<ExitCode>(InterruptExitCode(signal)),
                        std::string("interrupted by ") + InterruptSignalName(signal) +
                            "; the recordings hold every frame until then");
    if (withdrawn)
        throw HostError(ExitCode::Failure,
                        "the plug-in withdrew a device during the run; its IO ended early");
    if (refused)
        throw HostError(ExitCode::Failure,
                        "the plug-in refused a client of the run (call-failed above): its IO did "
                        "not run as asked");
    if (anyGaps && run.FailOnGaps)
        throw HostError(ExitCode::Failure, "audio was lost in the run (--fail-on-gaps)");
    if (ReportReaderGone())
        throw HostError(static_cast<ExitCode>(InterruptExitCode(SIGPIPE)),
                        "the reader of the report closed its pipe; the recordings are complete");
}

}  // namespace halhost
