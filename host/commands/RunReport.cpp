/*
 * Turns the finished record of an audio run into text, JSON and a final error. PrintRunText and
 * PrintRunJson share the helpers that send warnings and findings to standard error, and differ in
 * what they write to the caller's stream: readable lines or one JSON document built by RunJson.
 * Device names and findings are resolved against the report's EndTree. RunFailure then ranks what
 * went wrong and returns at most one error. It belongs after the printing, because it also asks
 * whether the reader of the report has gone.
 */
#include "commands/RunReport.hpp"

#include <signal.h>

#include <cmath>

#include "commands/CommandSupport.hpp"
#include "commands/FindingReport.hpp"
#include "core/Counted.hpp"
#include "core/SignalName.hpp"
#include "core/TerminalText.hpp"
#include "io/Interrupt.hpp"
#include "props/ValueJson.hpp"

namespace halhost
{
namespace
{

// A message of the run on standard error, escaped, and dropped once a closed pipe met it.
void Warn(const std::string& text)
{
    ReportLine(stderr, "hal-host: " + EscapeControls(text));
}

// Ranges are half-open, with End one past the last frame, but the text shows the last frame
// itself: Begin 100 and End 150 read "100-149". Entries are joined by commas, and a log without
// ranges gives an empty string.
std::string RangesText(const GapLog& gaps)
{
    std::string text;
    for (const FrameRange& range : gaps.Ranges())
        text += (text.empty() ? "" : ", ") + std::to_string(range.Begin) + "-" +
                std::to_string(range.End - 1);
    // The log can count more gaps than it lists ranges for. With 12 counted and 10 listed, the
    // text ends in " and 2 more", so the reader knows the list is partial.
    if (gaps.Count() > gaps.Ranges().size())
        text += " and " + std::to_string(gaps.Count() - gaps.Ranges().size()) + " more";
    return text;
}

// Unlike the text form, End stays exclusive here, so a consumer gets a range's length as end minus
// begin. No gaps gives an empty array, not null.
nlohmann::json RangesJson(const GapLog& gaps)
{
    nlohmann::json ranges = nlohmann::json::array();
    for (const FrameRange& range : gaps.Ranges())
        ranges.push_back({{"begin", range.Begin}, {"end", range.End}});
    return ranges;
}

// Rounds to the nearest whole number, since a bare cast would cut 44099.99 down to 44099.
int Hertz(double rate)
{
    return static_cast<int>(std::lround(rate));
}

void WarnAboutPlayed(const PlayedReport& play)
{
    if (play.Gaps.Count() > 0)
        Warn("warning: " + Counted(play.Gaps.Count(), "gap", "gaps") + " playing " + play.File +
             " into \"" + play.Device + "\" (" + std::to_string(play.Gaps.Frames()) +
             " frames not played in time), at frames " + RangesText(play.Gaps) + " of the sound");
    // Independent of the gaps above: these frames never came out of the file. A header claiming
    // 48000 frames with 8000 missing reads "holds only 40000 of the 48000". An empty BreakReason
    // means decoding reported no failure, so the text puts the shortfall down to a file cut short.
    if (play.MissingFrames > 0)
        Warn("warning: " + play.File + " holds only " +
             std::to_string(play.ClaimedFrames - play.MissingFrames) + " of the " +
             std::to_string(play.ClaimedFrames) + " frames its header claims (at its " +
             std::to_string(play.FileRate) + " Hz); the missing " +
             std::to_string(play.MissingFrames) + " were not played" +
             (play.BreakReason.empty() ? std::string(" (the file is cut short)")
                                       : " (decoding broke off: " + play.BreakReason + ")"));
}

// An exact comparison, made before any rounding for display: a device at 44100.4 Hz and a file at
// 44100 count as converted.
bool Converted(const RecordedReport& recording)
{
    return recording.FileRate != recording.Rate;
}

// Gap positions count frames at the device's rate. Once the file has another rate they no longer
// match positions in it, so the text then names the rate they refer to.
void WarnAboutRecorded(const RecordedReport& recording)
{
    if (recording.Gaps.Count() > 0)
        Warn("warning: " + Counted(recording.Gaps.Count(), "gap", "gaps") + " in " +
             recording.File + " (" + std::to_string(recording.Gaps.Frames()) +
             " frames lost, silent in the file), at frames " + RangesText(recording.Gaps) +
             (Converted(recording) ? " of the device's rate" : ""));
}

std::string RecordedLine(const RecordedReport& recording)
{
    return "recorded \"" + recording.Device + "\" (" + recording.UID + ") into " + recording.File +
           " (" + std::to_string(recording.Frames) + " frames at " +
           std::to_string(Hertz(recording.FileRate)) + " Hz, " +
           std::to_string(recording.Channels) + " channels, " + recording.Format +
           (Converted(recording) ? ", converted from the device's " +
                                       std::to_string(Hertz(recording.Rate)) + " Hz as --rate asks"
                                 : std::string()) +
           ")";
}

// Goes to standard error in both output modes, which keeps findings out of the JSON document.
void PrintFindings(const std::vector<Finding>& findings, const ObjectTree& tree)
{
    for (const Finding& finding : findings)
        std::fprintf(stderr, "hal-host: finding %s\n", FindingLine(finding, tree).c_str());
}

}  // namespace

// Looks at gaps alone. Frames missing from a played file are warned about but do not count here,
// so they do not trigger the --fail-on-gaps error.
bool RunReport::AnyGaps() const
{
    for (const PlayedReport& play : Played)
        if (play.Gaps.Count() > 0)
            return true;
    for (const RecordedReport& recording : Recorded)
        if (recording.Gaps.Count() > 0)
            return true;
    return false;
}

// A negative WithdrawnAt means no withdrawal. Zero is a real position, hence the test for >= 0.
bool RunReport::Withdrawn() const
{
    for (const RecordedReport& recording : Recorded)
        if (recording.WithdrawnAt >= 0)
            return true;
    for (const DeviceIoReport& io : Devices)
        if (io.WithdrawnAt >= 0)
            return true;
    return false;
}

// Only these two rules count as a refusal. Other findings, and everything in Noticed, are printed
// without making the run fail.
bool RunReport::Refused() const
{
    for (const DeviceIoReport& io : Devices)
        for (const Finding& finding : io.Findings)
            if (finding.What == Rule::CallFailed || finding.What == Rule::StartRefused)
                return true;
    return false;
}

void PrintRunText(const RunReport& report, FILE* out)
{
    for (const PlayedReport& play : report.Played)
        WarnAboutPlayed(play);
    for (const RecordedReport& recording : report.Recorded)
    {
        // A recording that was not written gets no "recorded" line, yet its gaps are still warned
        // about below.
        if (recording.Written)
            ReportLine(out, EscapeControls(RecordedLine(recording)));
        WarnAboutRecorded(recording);
    }
    // The server's view of each device's clock, and the rules it broke.
    for (const DeviceIoReport& io : report.Devices)
    {
        ReportLine(out, EscapeControls(ClockLine(io, report.EndTree)));
        PrintFindings(io.Findings, report.EndTree);
    }
    PrintFindings(report.Noticed, report.EndTree);
}

// Everything for standard error goes first, and the stream gets the JSON as its only output.
void PrintRunJson(const RunReport& report, FILE* out)
{
    for (const PlayedReport& play : report.Played)
        WarnAboutPlayed(play);
    for (const RecordedReport& recording : report.Recorded)
        WarnAboutRecorded(recording);
    for (const DeviceIoReport& io : report.Devices)
        PrintFindings(io.Findings, report.EndTree);
    PrintFindings(report.Noticed, report.EndTree);
    ReportLine(out, JsonText(RunJson(report)));
}

// The keys "sandbox", "set", "played", "recorded" and "interrupted" appear only when there is
// something to put in them, so a consumer must allow for their absence. "devices", "findings",
// "configuration_requests" and "gaps" are present in every report.
nlohmann::json RunJson(const RunReport& report)
{
    nlohmann::json json = nlohmann::json::object();
    if (report.Sandbox)
        json["sandbox"] = {{"abi", report.Sandbox->Abi},
                           {"network_restricted", report.Sandbox->NetworkRestricted},
                           {"temporary", report.Sandbox->Temporary.string()},
                           {"lines", report.SandboxLines}};
    // Indexing a missing key creates a null value, which becomes an object on the first named
    // assignment. With no sets the key is not created.
    for (const auto& [name, value] : report.Sets)
        json["set"][name] = ValueJson(value);
    for (const PlayedReport& play : report.Played)
    {
        nlohmann::json entry = {{"device", play.Device},
                                {"uid", play.UID},
                                {"file", play.File},
                                {"file_rate", play.FileRate},
                                {"rate", NumberJson(play.Rate)},
                                {"frames", play.Frames},
                                {"gaps", RangesJson(play.Gaps)},
                                {"gap_frames", play.Gaps.Frames()}};
        if (play.MissingFrames > 0)
            entry["missing_frames"] = play.MissingFrames;
        // Appending to the still missing key turns its null into an array, so the first entry
        // needs no setup.
        json["played"].push_back(entry);
    }
    for (const RecordedReport& recording : report.Recorded)
    {
        nlohmann::json entry = {{"device", recording.Device},
                                {"uid", recording.UID},
                                {"file", recording.File},
                                {"rate", NumberJson(recording.Rate)},
                                {"file_rate", NumberJson(recording.FileRate)},
                                {"channels", recording.Channels},
                                {"format", recording.Format},
                                {"written", recording.Written},
                                {"frames", recording.Frames},
                                {"gaps", RangesJson(recording.Gaps)},
                                {"gap_frames", recording.Gaps.Frames()},
                                {"device_frames", recording.DeviceFrames}};
        if (!recording.Written)
            entry["error"] = recording.Error;
        if (recording.WithdrawnAt >= 0)
            entry["withdrawn_at"] = recording.WithdrawnAt;
        json["recorded"].push_back(entry);
    }
    // Set up front so that a run without devices still reports an empty array.
    json["devices"] = nlohmann::json::array();
    for (const DeviceIoReport& io : report.Devices)
        json["devices"].push_back({{"id", io.Device},
                                   {"name", DeviceNameOf(io.Device, report.EndTree)},
                                   {"clock", ClockJson(io)},
                                   {"findings", FindingsJson(io.Findings, report.EndTree)},
                                   {"configuration_changes", io.ConfigurationChanges}});
    json["findings"] = FindingsJson(report.Noticed, report.EndTree);
    json["configuration_requests"] = {{"performed", report.ConfigurationsPerformed},
                                      {"aborted", report.ConfigurationsAborted}};
    if (report.Signal != 0)
        json["interrupted"] = SignalName(report.Signal);
    json["gaps"] = report.AnyGaps();
    return json;
}

// The order of the checks is the precedence: a signal, then errors, withdrawal, refusal, gaps, and
// last a closed pipe. Only the first match sets the exit code.
std::optional<HostError> RunFailure(const RunReport& report)
{
    const std::vector<std::string>& errors = report.Errors;
    // Without a signal the first error is returned below, so the loop starts at 1 to avoid
    // reporting it twice. With a signal the interruption is returned instead, so it starts at 0:
    // three errors give two warnings in the first case and three in the second.
    for (std::size_t i = report.Signal != 0 ? 0 : 1; i < errors.size(); ++i)
        Warn(errors[i]);
    if (!errors.empty() && report.Signal == 0)
        return HostError(ExitCode::AudioFile, errors.front());
    if (report.Signal != 0)
        return HostError(static_cast<ExitCode>(InterruptExitCode(report.Signal)),
                         std::string("interrupted by ") + SignalName(report.Signal) +
                             "; the recordings hold every frame until then");
    if (report.Withdrawn())
        return HostError(ExitCode::Failure,
                         "the plug-in withdrew a device during the run; its IO ended early");
    if (report.Refused())
        return HostError(ExitCode::Failure,
                         "the plug-in refused a client of the run (call-failed or start-refused "
                         "above): its IO did not run as asked");
    // Without the flag, gaps stay warnings and the run can still succeed.
    if (report.AnyGaps() && report.FailOnGaps)
        return HostError(ExitCode::Failure, "audio was lost in the run (--fail-on-gaps)");
    // Checked last so that a closed pipe does not hide a failure of the run itself. The exit code
    // is the one used for an interruption by SIGPIPE.
    if (ReportReaderGone())
        return HostError(static_cast<ExitCode>(InterruptExitCode(SIGPIPE)),
                         "the reader of the report closed its pipe; the recordings are complete");
    return std::nullopt;
}

}  // namespace halhost
