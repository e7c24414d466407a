// FindingReport: the rules a driver broke and the server's clock model of each device, as
// `run` and `check` print them: one line a finding (name, object, call, values) and a JSON form.
#pragma once
#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "ops/IoDrive.hpp"
#include "props/ObjectTree.hpp"
#include "rules/Findings.hpp"
#include "session/EventQueue.hpp"

namespace halhost
{

// The name of `device` in `tree`, empty when it is not there: beside its ID in JSON reports.
std::string DeviceNameOf(AudioObjectID device, const ObjectTree& tree);

// "stamp-spacing: device "Name" (42), GetZeroTimeStamp: values".
std::string FindingLine(const Finding& finding, const ObjectTree& tree);
// {"rule", "says", "object", "device" (the name of the device the object is or belongs to, when
// `tree` has it), "call", "values"}.
nlohmann::json FindingJson(const Finding& finding, const ObjectTree& tree);
nlohmann::json FindingsJson(const std::vector<Finding>& findings, const ObjectTree& tree);

// The findings in one notification: a device or stream announcing through PropertiesChanged a
// change that must go through a configuration change.
std::vector<Finding> NoticeFindings(const HostEvent& event);

// The notification findings of a session, collected on its control thread. Held by the
// session's event listener through a shared pointer: the session may outlive the command that
// set it (sessions are closed at exit), and a listener call may be under way as it is cleared.
class NoticeCollector
{
public:
    void Take(const HostEvent& event);
    std::vector<Finding> Findings() const;

private:
    mutable std::mutex mutex_;
    std::vector<Finding> findings_;  // guarded by mutex_
};

// "clock of "Name": iirf, period 16384, +0.0 ppm off nominal, 1 resync (late at frame 512)".
std::string ClockLine(const DeviceIoReport& report, const ObjectTree& tree);
// {"algorithm", "period", "ppm", "resyncs": [{"cause", "frame"}], "resync_count"}.
nlohmann::json ClockJson(const DeviceIoReport& report);

}  // namespace halhost
