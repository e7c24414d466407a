// check: a scripted session that holds the driver to the audio server's rules, in virtual time
// so it is the same every time. Planned (CheckPlan), run, reported (CheckReport): load; read
// every documented property of every object (AnswerRules); run IO on every device IO can be
// checked on with two clients each (recorders on input, players of a test sound on output),
// again at half the buffer size, and again across a sleep; stop; then set each other listed
// rate and physical format, and back (HostChanges). Notifications are watched throughout,
// configuration values are read again at every client call, request, Abort and pass end
// (ConfigurationWatch), and every finding of the IO passes (stamps, calls, operations,
// WillDoIOOperation answers) is collected. A driver call that fails is a finding and the passes go
// on; anything else that stops the check ends it with the report of what was done. `--rules` prints
// the catalogue instead.
#include <cstdio>
#include <optional>

#include "commands/CheckPlan.hpp"
#include "commands/CheckReport.hpp"
#include "commands/CommandSupport.hpp"
#include "commands/Commands.hpp"
#include "commands/FindingReport.hpp"
#include "commands/RuleList.hpp"
#include "core/HostError.hpp"
#include "core/ReportSoFar.hpp"
#include "io/Interrupt.hpp"
#include "product/QuendrelPlugin.hpp"
#include "props/FourCC.hpp"
#include "props/ValueJson.hpp"
#include "rules/AnswerRules.hpp"
#include "rules/CallRules.hpp"
#include "tasks/ConfigurationWatch.hpp"
#include "tasks/HostChanges.hpp"
#include "tasks/IoDrive.hpp"

namespace halhost
{
namespace
{

void Print(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string NoDeviceText(const Session& session, double waitSeconds)
{
    char wait[32];
    std::snprintf(wait, sizeof wait, "%g", waitSeconds);
    std::string text = std::string("no device was published within --wait (") + wait + " s)";
    if (const std::string withdrawn = WithdrawnDevicesText(session); !withdrawn.empty())
        return text + "; " + withdrawn + " (check takes --register PATH as run does)";
    return text +
           "; a plug-in that publishes its devices only after a registration needs it first "
           "(--register PATH), one that publishes late a longer --wait";
}

// One pass of IO; its findings carry the pass's name.
CheckPassReport RunPass(Session& session,
                        const ObjectTree& tree,
                        const std::vector<Finding>& answers,
                        const CheckPass& pass,
                        const CheckOptions& check,
                        ConfigurationWatch& watch)
{
    CheckPassReport out;
    out.Name = pass.Name;
    out.BufferFrames = pass.Frames;
    out.ChangeTo = pass.ChangeTo;
    out.Sleep = pass.Sleep;
    out.Seconds = check.Seconds;
    const std::vector<ClientPlan> plans = PassClients(tree, answers, pass, check.Seconds);
    out.Clients = plans.size();
    if (plans.empty())
        return out;
    CycleGeometry geometry;
    geometry.BufferFrames = pass.Frames;
    RunLength length;
    length.Seconds = pass.Sleep ? 2 * check.Seconds + pass.Sleep->Length : check.Seconds;
    watch.SetPass(pass.Name);
    // Every driver call's conduct, voluntary context switches included.
    out.Devices = PlayAndRecord(session, plans, geometry, length, pass.Sleep, watch.Moments(),
                                ConductWindow::Watch::Everything);
    watch.RecheckAll("end of the pass", "at the end of the pass");
    for (DeviceIoReport& device : out.Devices)
        for (Finding& finding : device.Findings)
        {
            finding.Pass = pass.Name;
            out.FindingCount += finding.Count;
        }
    return out;
}

// Hands the report as far as it has got to a supervisor, to be printed if the session does not
// live to print its own: the findings of the work done, and `where` it had got to.
void HandOnSoFar(const CheckReport& report,
                 const std::string& where,
                 const ConfigurationWatch* watch,
                 const NoticeCollector& notices,
                 bool json)
{
    if (!ReportSoFarWanted())
        return;
    CheckReport soFar = report;
    if (soFar.Stopped.empty())
        soFar.Stopped = where + ": the session ended before it was done";
    if (watch)
    {
        const std::vector<Finding> changed = watch->Findings();
        soFar.Findings.insert(soFar.Findings.end(), changed.begin(), changed.end());
    }
    for (Finding finding : notices.Findings())
    {
        finding.Pass = "notifications";
        soFar.Findings.push_back(std::move(finding));
    }
    if (!json)
    {
        HandOnReportSoFar(CheckText(soFar));
        return;
    }
    // The whole's exit code is the supervisor's, with the outcome.
    nlohmann::json object = CheckJson(soFar);
    object.erase("exit_code");
    HandOnReportSoFar(JsonText(object));
}

}  // namespace

int CheckCommand(const HostOptions& options)
{
    const CheckOptions& check = options.Check;
    if (check.Rules)
    {
        Print(check.Markdown ? RuleListMarkdown() : RuleListText());
        return static_cast<int>(ExitCode::Ok);
    }
    InterruptScope interruptScope;
    SessionOpening how = OpeningOf(options);
    how.Clock.Kind = ClockKind::Virtual;
    auto session = Session::Open(options.Bundle, options.StateFolder, how);
    CheckReport report;
    report.Bundle = options.Bundle.string();
    report.Identifier = session->Info().Identifier;
    report.Strict = check.Strict;
    if (const Sandbox* sandbox = session->AppliedSandbox())
        report.SandboxLines = SandboxLines(*sandbox);
    // check always performs the devices' requests.
    const auto notices = std::make_shared<NoticeCollector>(true);
    session->SetEventListener([notices, host = session.get()](const HostEvent& event,
                                                              std::chrono::steady_clock::time_point)
                              { notices->Take(event, *host); });
    const auto wait =
        std::chrono::milliseconds(static_cast<long long>(options.WaitSeconds * 1000.0));
    // A path the plug-in refuses is the command line's problem, with its own exit code.
    for (const std::string& path : check.Register)
        RequireAppPath(*session, path, wait);
    std::shared_ptr<ConfigurationWatch> watch;
    std::string where = "reading the answers";  // what check was doing
    try
    {
        session->WaitForDevicesToSettle(wait, true);
        report.Tree = session->Tree();
        // The configuration values at load, and every moment they are read again from here on.
        watch = ConfigurationWatch::Start(*session);
        HandOnSoFar(report, where, watch.get(), *notices, check.Json);
        if (report.Tree.Devices.empty())
            report.NothingChecked = NoDeviceText(*session, options.WaitSeconds);
        const std::vector<Finding> answers = CheckAnswers(session->Access(), report.Tree);
        for (Finding finding : answers)
        {
            finding.Pass = "answers";
            report.Findings.push_back(std::move(finding));
        }
        for (Finding finding : UncheckedDevices(report.Tree, answers))
        {
            finding.Pass = "plan";
            report.Findings.push_back(std::move(finding));
        }
        for (const CheckPass& pass : CheckPasses(check))
        {
            where = pass.Name;
            HandOnSoFar(report, where, watch.get(), *notices, check.Json);
            CheckPassReport done = RunPass(*session, report.Tree, answers, pass, check, *watch);
            if (done.Clients == 0)
                break;  // no device IO can be checked on (each named above)
            for (const DeviceIoReport& device : done.Devices)
                report.Findings.insert(report.Findings.end(), device.Findings.begin(),
                                       device.Findings.end());
            report.Passes.push_back(std::move(done));
            if (InterruptSignal() != 0)
                break;
        }
        // With IO stopped: the host sets each settable rate and physical format to each other
        // value its list holds, and back.
        if (InterruptSignal() == 0)
        {
            where = "the host's changes";
            HandOnSoFar(report, where, watch.get(), *notices, check.Json);
            HostChangeReport changes = AskForChanges(*session, *watch, wait);
            report.HostChanges = std::move(changes.Trials);
            report.Findings.insert(report.Findings.end(), changes.Findings.begin(),
                                   changes.Findings.end());
        }
    }
    catch (const std::exception& e)
    {
        // Not a driver call failing (those are findings): the host could not go on.
        report.Stopped = where + ": " + e.what();
    }
    HandOnSoFar(report, "ending the session", watch.get(), *notices, check.Json);
    session->WaitIdle(wait);
    if (watch)
    {
        watch->Stop();
        const std::vector<Finding> changed = watch->Findings();
        report.Findings.insert(report.Findings.end(), changed.begin(), changed.end());
    }
    session->SetEventListener({});
    for (const Session::FailedPerform& failed : session->ConfigurationChanges().Failed)
    {
        Finding finding{Rule::CallFailed, failed.Device, "PerformDeviceConfigurationChange",
                        "change action " + std::to_string(failed.ChangeAction) + ": returned " +
                            StatusText(failed.Status)};
        finding.Pass = "configuration changes";
        report.Findings.push_back(std::move(finding));
    }
    for (Finding finding : notices->Findings())
    {
        finding.Pass = "notifications";
        report.Findings.push_back(std::move(finding));
    }
    // What the plug-in did with the buffers of every property call of the whole check.
    for (Finding finding : CallFaultFindings(session->Access().CallFaults()))
    {
        finding.Pass = "property calls";
        report.Findings.push_back(std::move(finding));
    }
    if (std::optional<Finding> storm = StormFinding(session->Events()))
    {
        storm->Pass = "notifications";
        report.Findings.push_back(std::move(*storm));
    }
    // The whole report from here on: a session that dies while printing it has printed what it
    // has, and nothing more is.
    HandOnReportSoFar(std::string());
    Print(check.Json ? JsonText(CheckJson(report)) + "\n" : CheckText(report));
    CloseSession(*session);
    if (const int signal = InterruptSignal(); signal != 0)
        throw HostError(static_cast<ExitCode>(InterruptExitCode(signal)), "check interrupted");
    return CheckExitCode(report);
}

}  // namespace halhost
