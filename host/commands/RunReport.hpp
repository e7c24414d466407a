// RunReport: what a `run` did, one record: each sound played and recording made with its gaps,
// each device's clock and the rules it broke, the notifications that broke one, how it ended.
// Two printers show it (text lines, or one JSON object, with the same warnings on standard
// error), and the exit code comes from it. Main thread.
#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/GapLog.hpp"
#include "core/HostError.hpp"
#include "props/ObjectTree.hpp"
#include "rules/Findings.hpp"
#include "session/Sandbox.hpp"
#include "tasks/IoDrive.hpp"
#include "tasks/PropertyOps.hpp"

namespace halhost
{

struct PlayedReport
{
    std::string Device;  // the device's name
    std::string UID;
    std::string File;
    int FileRate = 0;
    double Rate = 0.0;  // the device's
    std::int64_t Frames = 0;
    GapLog Gaps;  // frames not played in time: the disk thread's and the skipped cycles'
    std::int64_t MissingFrames = 0;  // of the frames the file's header claims
    std::int64_t ClaimedFrames = 0;
    std::string BreakReason;  // why decoding broke off, or empty
};

struct RecordedReport
{
    std::string Device;  // the device's name, and its label in text: "Name" (uid)
    std::string UID;
    std::string File;
    double Rate = 0.0;      // the device's
    double FileRate = 0.0;  // the file's
    std::uint32_t Channels = 0;
    std::string Format;
    bool Written = false;
    std::string Error;  // why it was not written
    std::uint64_t Frames = 0;
    GapLog Gaps;
    std::int64_t WithdrawnAt = -1;
    std::uint64_t DeviceFrames = 0;
};

struct RunReport
{
    // Before IO (said as they happened in text; in JSON here).
    std::optional<SandboxReport> Sandbox;
    std::vector<std::string> SandboxLines;
    std::vector<std::pair<std::string, PropertyValue>> Sets;  // property name, value written
    // After it.
    std::vector<PlayedReport> Played;
    std::vector<RecordedReport> Recorded;
    std::vector<DeviceIoReport> Devices;
    ObjectTree EndTree;            // the objects as the run ended, to name them
    std::vector<Finding> Noticed;  // from notifications
    std::uint64_t ConfigurationsPerformed = 0;
    std::uint64_t ConfigurationsAborted = 0;
    int Signal = 0;                   // the signal that ended the run, or 0
    std::vector<std::string> Errors;  // sound and recording files that failed
    bool FailOnGaps = false;          // --fail-on-gaps

    bool AnyGaps() const;
    bool Withdrawn() const;  // a device withdrawn during the run
    bool Refused() const;    // a client's AddDeviceClient or StartIO refused, or a stamp failed
};

// The report after IO as text: "recorded ..." and clock lines into `out`, warnings and
// findings on standard error, in the order they happened.
void PrintRunText(const RunReport& report, FILE* out);
// The same warnings and findings on standard error, and the report as one JSON object in `out`.
void PrintRunJson(const RunReport& report, FILE* out);
nlohmann::json RunJson(const RunReport& report);

// The failure the report ends in (the first file error, the signal, a withdrawn device, a
// refused client, gaps under --fail-on-gaps, a report reader gone), none when the run succeeded;
// every further file error is warned about first.
std::optional<HostError> RunFailure(const RunReport& report);

}  // namespace halhost
