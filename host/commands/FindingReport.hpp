// FindingReport: the rules a driver broke and the server's clock model of each device, as
// `run` and `check` print them: one line a finding (name, object, call, values) and a JSON form.
#pragma once
#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "props/ObjectTree.hpp"
#include "rules/Findings.hpp"
#include "session/EventQueue.hpp"
#include "session/Session.hpp"
#include "tasks/IoDrive.hpp"

namespace halhost
{

// The name of `device` in `tree`, empty when it is not there: beside its ID in JSON reports.
std::string DeviceNameOf(AudioObjectID device, const ObjectTree& tree);

// "error stamp-spacing: device "Name" (42), GetZeroTimeStamp, pass 3: values x 12".
std::string FindingLine(const Finding& finding, const ObjectTree& tree);
// {"rule", "says", "object", "device" (the name of the device the object is or belongs to, when
// `tree` has it), "call", "values"}.
nlohmann::json FindingJson(const Finding& finding, const ObjectTree& tree);
nlohmann::json FindingsJson(const std::vector<Finding>& findings, const ObjectTree& tree);

// The findings in one notification: a device or stream announcing through PropertiesChanged a
// change that must go through a configuration change, or, where the device asked for that
// change and had it performed, one announced for nothing.
std::vector<Finding> NoticeFindings(const HostEvent& event, bool requestedAndPerformed);

// The notification findings of a session, collected on its control thread. Held by the
// session's event listener through a shared pointer: the session may outlive the command that
// set it (sessions are closed at exit), and a listener call may be under way as it is cleared.
class NoticeCollector
{
public:
    // `performs`: the session performs the devices' requests (rather than aborting them).
    explicit NoticeCollector(bool performs);
    // On the control thread; `session` tells which device a stream is of.
    void Take(const HostEvent& event, const Session& session);
    std::vector<Finding> Findings() const;

private:
    const bool performs_;
    std::map<AudioObjectID, AudioObjectID> owners_;  // stream to device
    mutable std::mutex mutex_;
    std::set<AudioObjectID> requested_;  // devices whose request awaits its notice; mutex_
    std::vector<Finding> findings_;      // guarded by mutex_
};

// The notification-storm warning when the plug-in's reports came faster than the rule allows.
std::optional<Finding> StormFinding(const EventCounts& counts);

// "clock of "Name": iirf, period 16384, +0.0 ppm off nominal, 1 resync (late at frame 512)".
std::string ClockLine(const DeviceIoReport& report, const ObjectTree& tree);
// {"algorithm", "period", "ppm", "resyncs": [{"cause", "frame"}], "resync_count"}.
nlohmann::json ClockJson(const DeviceIoReport& report);

}  // namespace halhost
