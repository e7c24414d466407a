// check: a scripted session that holds the driver to the audio server's rules, in virtual time
// so it is the same every time: load; read every documented property of every object
// (AnswerRules); run IO on every device with two clients of each (recorders on input, players
// of a test sound on output), then again at half the buffer size; stop. Notifications that
// announce IO-affecting changes are watched throughout, and every finding of the IO passes
// (stamps, operations, WillDoIOOperation answers) is collected. Each finding is printed with
// its object, call and values; the command fails when there is one.
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "audio/TestSound.hpp"
#include "commands/CommandSupport.hpp"
#include "commands/Commands.hpp"
#include "commands/FindingReport.hpp"
#include "core/HostError.hpp"
#include "core/TerminalText.hpp"
#include "io/Interrupt.hpp"
#include "ops/IoDrive.hpp"
#include "product/QuendrelPlugin.hpp"
#include "rules/AnswerRules.hpp"
#include "rules/CallRules.hpp"
#include "rules/ConsistencyRules.hpp"

namespace halhost
{
namespace
{

double RateOf(const DeviceNode& device)
{
    return device.SampleRate > 0 ? device.SampleRate : 48000.0;
}

// A recorder that keeps nothing: check looks at the calls, not at the audio, and a pass with a
// sleep in it spans many seconds.
class DiscardSink final : public RecordSink
{
public:
    void Store(std::int64_t, std::uint32_t, std::uint32_t, const float*) noexcept override {}
};

// Whether the answers name streams the device does not own: IO on it cannot be set up.
bool StreamListBroken(const std::vector<Finding>& findings, AudioObjectID device)
{
    for (const Finding& finding : findings)
        if (finding.What == Rule::AnswerValue && finding.Object == device &&
            finding.Call.find("'stm#'") != std::string::npos)
            return true;
    return false;
}

// Two clients on every live device: each records its input or plays the test sound into its
// output (a device with both does both). With `lifetimes`, the second joins the running device
// a quarter of `seconds` in and leaves it at three quarters, and the first sets the device's
// buffer frame size to `changeTo` at half-time.
std::vector<ClientPlan> Clients(const ObjectTree& tree,
                                const std::vector<Finding>& answers,
                                double seconds,
                                bool lifetimes,
                                std::uint32_t changeTo)
{
    std::vector<ClientPlan> plans;
    std::uint32_t seed = 1;
    for (const DeviceNode& device : tree.Devices)
    {
        if (!device.Alive || device.Streams.empty() || StreamListBroken(answers, device.ID) ||
            !IoCanRun(device))
            continue;
        const double rate = RateOf(device);
        for (int i = 0; i < 2; ++i)
        {
            std::shared_ptr<PlaySource> play;
            std::shared_ptr<RecordSink> record;
            if (device.HasOutput())
                play = std::make_shared<PlaySource>(MakeTestSound(rate, seconds, seed++, false));
            if (device.HasInput())
                record = std::make_shared<DiscardSink>();
            ClientPlan plan{device.ID, play, record};
            const auto frame = [rate](double at)
            { return static_cast<std::int64_t>(std::llround(at * rate)); };
            if (lifetimes && i == 1)
                plan.Lifetime = ClientLifetime{frame(seconds / 4), frame(seconds * 3 / 4)};
            if (lifetimes && i == 0)
                plan.SetsBufferFrames = BufferChange{frame(seconds / 2), changeTo};
            plans.push_back(plan);
        }
    }
    return plans;
}

}  // namespace

bool CheckCommand(const HostOptions& options)
{
    const CheckOptions& check = options.Check;
    InterruptScope interruptScope;
    SessionOpening how = OpeningOf(options);
    how.Clock.Kind = ClockKind::Virtual;
    auto session = Session::Open(options.Bundle, options.StateFolder, how);
    std::vector<std::string> sandboxLines;
    if (const Sandbox* sandbox = session->AppliedSandbox())
        sandboxLines = SandboxLines(*sandbox);
    if (!check.Json)
        for (const std::string& line : sandboxLines)
            std::printf("%s\n", EscapeControls(line).c_str());
    const auto notices = std::make_shared<NoticeCollector>();
    session->SetEventListener(
        [notices](const HostEvent& event, std::chrono::steady_clock::time_point)
        { notices->Take(event); });
    const auto wait =
        std::chrono::milliseconds(static_cast<long long>(options.WaitSeconds * 1000.0));
    for (const std::string& path : check.Register)
        RequireAppPath(*session, path, wait);
    session->WaitForDevicesToSettle(wait, false);

    const ObjectTree tree = session->Tree();
    std::vector<Finding> findings = CheckAnswers(session->Access(), tree);
    const std::vector<Finding> answers = findings;
    nlohmann::json json = {{"bundle", options.Bundle.string()},
                           {"identifier", session->Info().Identifier}};
    json["passes"] = nlohmann::json::array();
    std::vector<std::string> lines;
    struct Pass
    {
        std::uint32_t Frames;
        std::optional<SystemSleep> Sleep;
        std::uint32_t ChangeTo = 0;  // B from half-time on, with clients joining and leaving
    };
    // The first two passes have a client join and leave each device and B halved, then
    // doubled, mid-pass. The third sleeps for a while after a pass's length and runs as long
    // again after the wake.
    const std::vector<Pass> passes = {
        {check.BufferFrames, std::nullopt, check.BufferFrames / 2},
        {check.BufferFrames / 2, std::nullopt, check.BufferFrames},
        {check.BufferFrames, SystemSleep{check.Seconds, check.SleepSeconds}},
    };
    for (const Pass& step : passes)
    {
        const std::vector<ClientPlan> plans =
            Clients(tree, answers, check.Seconds, step.ChangeTo != 0, step.ChangeTo);
        if (plans.empty())
            break;
        CycleGeometry geometry;
        geometry.BufferFrames = step.Frames;
        RunLength length;
        length.Seconds = step.Sleep ? 2 * check.Seconds + step.Sleep->Length : check.Seconds;
        const std::size_t before = findings.size();
        const std::vector<DeviceIoReport> reports =
            PlayAndRecord(*session, plans, geometry, length, step.Sleep);
        nlohmann::json pass = {{"buffer_frames", step.Frames},
                               {"clients", plans.size()},
                               {"devices", nlohmann::json::array()}};
        if (step.Sleep)
            pass["sleep"] = {{"at", step.Sleep->At}, {"length", step.Sleep->Length}};
        std::string lifetimes;
        if (step.ChangeTo != 0)
        {
            pass["buffer_change"] = {{"at", check.Seconds / 2}, {"frames", step.ChangeTo}};
            pass["second_client"] = {{"joins", check.Seconds / 4},
                                     {"leaves", check.Seconds * 3 / 4}};
            lifetimes = " (" + std::to_string(step.ChangeTo) +
                        " from half-time; each device's second client there for the middle half)";
        }
        lines.push_back("IO at " + std::to_string(step.Frames) + " frames a cycle" + lifetimes +
                        ", " + std::to_string(plans.size()) + " clients on " +
                        std::to_string(reports.size()) + " devices, " +
                        std::to_string(check.Seconds) + " s of virtual time" +
                        (step.Sleep ? ", a sleep of " + std::to_string(step.Sleep->Length) +
                                          " s and as long again after the wake"
                                    : std::string()) +
                        ":");
        for (const DeviceIoReport& report : reports)
        {
            lines.push_back("  " + ClockLine(report, tree));
            pass["devices"].push_back({{"id", report.Device},
                                       {"clock", ClockJson(report)},
                                       {"configuration_changes", report.ConfigurationChanges}});
            findings.insert(findings.end(), report.Findings.begin(), report.Findings.end());
        }
        pass["finding_count"] = findings.size() - before;
        json["passes"].push_back(pass);
        if (InterruptSignal() != 0)
            break;
    }
    session->WaitIdle(wait);
    session->SetEventListener({});
    const std::vector<Finding> noticed = notices->Findings();
    findings.insert(findings.end(), noticed.begin(), noticed.end());
    // What the plug-in did with the buffers of every property call of the whole check.
    const std::vector<Finding> calls = CallFaultFindings(session->Access().CallFaults());
    findings.insert(findings.end(), calls.begin(), calls.end());

    json["findings"] = FindingsJson(findings);
    if (!sandboxLines.empty())
        json["sandbox"] = sandboxLines;
    json["finding_count"] = findings.size();
    if (check.Json)
        std::printf("%s\n", json.dump().c_str());
    else
    {
        std::printf("check %s (%s): %zu devices\n", options.Bundle.c_str(),
                    session->Info().Identifier.c_str(), tree.Devices.size());
        for (const std::string& line : lines)
            std::printf("%s\n", line.c_str());
        for (const Finding& finding : findings)
            std::printf("finding %s\n", FindingLine(finding, tree).c_str());
        std::printf(findings.empty() ? "no findings\n" : "%zu findings\n", findings.size());
    }
    std::fflush(stdout);
    CloseSession(*session);
    if (const int signal = InterruptSignal(); signal != 0)
        throw HostError(static_cast<ExitCode>(InterruptExitCode(signal)), "check interrupted");
    return findings.empty();
}

}  // namespace halhost
