/*
 * Turns a finished CheckReport into an exit code, a text report and a JSON object. All three only
 * read the record, and they share CountOf, so the error and warning totals in both reports agree
 * with the code that CheckExitCode returns. Both reports list alike findings collapsed but take
 * their totals from the full list. Nothing here prints: the caller gets a string or a JSON value.
 */
#include "commands/CheckReport.hpp"

#include "commands/FindingReport.hpp"
#include "core/Counted.hpp"
#include "core/DecimalText.hpp"
#include "core/HostError.hpp"
#include "core/TerminalText.hpp"

namespace halhost
{
namespace
{

std::string Seconds(double seconds)
{
    return DecimalText(seconds, 6) + " s";
}

// Ends in a colon because CheckText sets the pass's device lines under it. A BufferFrames of 512
// with a ChangeTo of 256 reads "IO at 512 frames a cycle (256 from half-time; ...)".
std::string PassLine(const CheckPassReport& pass)
{
    // Stays empty for a pass without a buffer change, so the sentence closes up around it.
    std::string lifetimes;
    if (pass.ChangeTo != 0)
        lifetimes = " (" + std::to_string(pass.ChangeTo) +
                    " from half-time; each device's second client there for the middle half)";
    return pass.Name + ": IO at " + std::to_string(pass.BufferFrames) + " frames a cycle" +
           lifetimes + ", " + Counted(pass.Clients, "client", "clients") + " on " +
           Counted(pass.Devices.size(), "device", "devices") + ", " + Seconds(pass.Seconds) +
           " of virtual time" +
           (pass.Sleep ? ", a sleep of " + Seconds(pass.Sleep->Length) +
                             " and as long again after the wake"
                       : std::string()) +
           ":";
}

}  // namespace

// Adds up each finding's Count instead of counting entries: two errors with counts 3 and 1 give 4.
std::size_t CountOf(const CheckReport& report, Severity severity)
{
    std::size_t count = 0;
    for (const Finding& finding : report.Findings)
        if (SeverityOf(finding.What) == severity)
            count += finding.Count;
    return count;
}

// The order of the tests is the precedence: a stopped check keeps its own code even when errors
// were found before it stopped.
int CheckExitCode(const CheckReport& report)
{
    if (!report.Stopped.empty())
        return static_cast<int>(ExitCode::CheckStopped);
    // Two warnings and no error fail only under Strict.
    if (CountOf(report, Severity::Error) > 0 ||
        (report.Strict && CountOf(report, Severity::Warning) > 0))
        return static_cast<int>(ExitCode::Failure);
    // Reached only without failing findings, so an error outranks the reason why nothing was
    // checked.
    if (!report.NothingChecked.empty())
        return static_cast<int>(ExitCode::NothingChecked);
    return static_cast<int>(ExitCode::Ok);
}

std::string CheckText(const CheckReport& report)
{
    std::string text;
    // The newline is added after the escaping, so it stays a real line break.
    for (const std::string& line : report.SandboxLines)
        text += EscapeControls(line) + "\n";
    text += "check " + report.Bundle + " (" + report.Identifier +
            "): " + Counted(report.Tree.Devices.size(), "device", "devices") + "\n";
    for (const CheckPassReport& pass : report.Passes)
    {
        text += PassLine(pass) + "\n";
        for (const DeviceIoReport& device : pass.Devices)
            text += "  " + ClockLine(device, report.Tree) + "\n";
    }
    if (!report.HostChanges.empty())
        text += std::string(kHostChangesPass) +
                ": each other rate and physical format listed, set by the host, and back:\n";
    for (const ChangeTrial& trial : report.HostChanges)
        text += "  " + EscapeControls(ChangeTrialLine(trial)) + "\n";
    // Collapsing is for the listing alone, so fewer lines may be printed than the totals below add
    // up to.
    for (const Finding& finding : Collapse(report.Findings))
        text += EscapeControls(FindingLine(finding, report.Tree)) + "\n";
    if (!report.NothingChecked.empty())
        text += "nothing checked: " + report.NothingChecked + "\n";
    if (!report.Stopped.empty())
        text += "check could not go on: " + EscapeControls(report.Stopped) + "\n";
    const std::size_t errors = CountOf(report, Severity::Error);
    const std::size_t warnings = CountOf(report, Severity::Warning);
    // Also true when check stopped early or checked nothing, so "no findings" can follow either of
    // those lines and does not by itself mean a full check.
    if (errors == 0 && warnings == 0)
        text += "no findings\n";
    else
        text += std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") +
                std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings") +
                (report.Strict && warnings > 0 ? " (--strict: warnings fail)" : "") + "\n";
    return text;
}

// The arrays and totals are present even when empty or zero; "sandbox", "nothing_checked" and
// "stopped" appear only when they hold something, so a reader must test for them.
nlohmann::json CheckJson(const CheckReport& report)
{
    nlohmann::json json = {{"bundle", report.Bundle},
                           {"identifier", report.Identifier},
                           {"device_count", report.Tree.Devices.size()}};
    // Set explicitly, so a report without passes gives an empty array and not null.
    json["passes"] = nlohmann::json::array();
    for (const CheckPassReport& pass : report.Passes)
    {
        nlohmann::json entry = {{"name", pass.Name},
                                {"buffer_frames", pass.BufferFrames},
                                {"clients", pass.Clients},
                                {"devices", nlohmann::json::array()},
                                {"finding_count", pass.FindingCount}};
        if (pass.Sleep)
            entry["sleep"] = {{"at", pass.Sleep->At}, {"length", pass.Sleep->Length}};
        if (pass.ChangeTo != 0)
        {
            // The times follow from the pass's length: a pass of 4 seconds changes its buffer at
            // 2, and the second client joins at 1 and leaves at 3.
            entry["buffer_change"] = {{"at", pass.Seconds / 2}, {"frames", pass.ChangeTo}};
            entry["second_client"] = {{"joins", pass.Seconds / 4},
                                      {"leaves", pass.Seconds * 3 / 4}};
        }
        for (const DeviceIoReport& device : pass.Devices)
            entry["devices"].push_back({{"id", device.Device},
                                        {"name", DeviceNameOf(device.Device, report.Tree)},
                                        {"clock", ClockJson(device)},
                                        {"configuration_changes", device.ConfigurationChanges}});
        json["passes"].push_back(entry);
    }
    json["host_changes"] = nlohmann::json::array();
    for (const ChangeTrial& trial : report.HostChanges)
        json["host_changes"].push_back(ChangeTrialJson(trial));
    json["findings"] = FindingsJson(Collapse(report.Findings), report.Tree);
    // Occurrences of whatever severity, before collapsing.
    std::size_t count = 0;
    for (const Finding& finding : report.Findings)
        count += finding.Count;
    json["finding_count"] = count;
    json["errors"] = CountOf(report, Severity::Error);
    json["warnings"] = CountOf(report, Severity::Warning);
    json["strict"] = report.Strict;
    if (!report.SandboxLines.empty())
        json["sandbox"] = report.SandboxLines;
    if (!report.NothingChecked.empty())
        json["nothing_checked"] = report.NothingChecked;
    if (!report.Stopped.empty())
        json["stopped"] = report.Stopped;
    json["exit_code"] = CheckExitCode(report);
    return json;
}

}  // namespace halhost
