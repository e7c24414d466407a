// CheckReport: what one `check` found, as one record, and its two forms: the text report and
// the JSON report (one whole object, also when a pass could not go on). The exit code comes
// from the record alone: 0 no error (warnings allowed unless --strict), 1 errors, 11 nothing
// could be checked (no device published), 12 the check could not go on.
#pragma once
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "io/ClockChoice.hpp"
#include "props/ObjectTree.hpp"
#include "rules/Findings.hpp"
#include "tasks/HostChanges.hpp"
#include "tasks/IoDrive.hpp"

namespace halhost
{

struct CheckPassReport
{
    std::string Name;  // "pass 1", as the pass's findings name it
    std::uint32_t BufferFrames = 0;
    std::uint32_t ChangeTo = 0;  // B from half-time on, with clients joining and leaving; 0: none
    std::optional<SystemSleep> Sleep;
    double Seconds = 0.0;
    std::size_t Clients = 0;
    std::vector<DeviceIoReport> Devices;
    std::size_t FindingCount = 0;  // before collapsing alike findings
};

struct CheckReport
{
    std::string Bundle;
    std::string Identifier;
    std::vector<std::string> SandboxLines;
    ObjectTree Tree;  // as published after the wait (and any registration)
    std::vector<CheckPassReport> Passes;
    std::vector<ChangeTrial> HostChanges;  // the sets the host made itself, after the passes
    std::vector<Finding> Findings;         // in the order found; printed collapsed
    bool Strict = false;
    std::string NothingChecked;  // why no device could be checked; empty when one was
    std::string Stopped;         // why check could not go on; empty when it ran to its end
};

std::size_t CountOf(const CheckReport& report, Severity severity);
int CheckExitCode(const CheckReport& report);
std::string CheckText(const CheckReport& report);
nlohmann::json CheckJson(const CheckReport& report);

}  // namespace halhost
