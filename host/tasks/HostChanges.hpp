// HostChanges: check asking for configuration changes itself, so a driver's Perform path is
// exercised even when it never asks on its own. With no IO running, for every live device whose
// nominal rate is settable, the rate is set to each other rate of its 'nsr#' list and back; for
// every stream whose physical format is settable, the format to each other one of its 'pfta'
// list and back. Each value is set twice: first with the host aborting what the device asks
// for (the values must stay as they were), then performing it (the value read afterwards should
// be the one set); going back is one set, performed. The configuration watch reads the device
// after every step, so a value changed in the setter, before Perform or after an Abort is named
// there. Main thread.
#pragma once
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "rules/Findings.hpp"
#include "session/Session.hpp"
#include "tasks/ConfigurationWatch.hpp"

namespace halhost
{

// One set the host made and what the driver did.
struct ChangeTrial
{
    AudioObjectID Device = kAudioObjectUnknown;
    AudioObjectID Object = kAudioObjectUnknown;  // the device or the stream
    AudioObjectPropertySelector Selector = 0;
    std::string Value;     // as set, in words
    bool Back = false;     // setting the value the property had before the host's changes
    bool Listed = true;    // the value is in the property's own list
    bool Aborted = false;  // the host aborted what the device asked for (the first of two sets)
    OSStatus Status = kAudioHardwareNoError;  // of the set
    std::uint64_t Requests = 0;               // configuration-change requests that followed
    std::uint64_t Performed = 0;
    OSStatus PerformStatus = kAudioHardwareNoError;  // of the last Perform, when there was one
    std::string ReadBack;                            // the value read afterwards, in words
    bool Matches = false;                            // ReadBack is the value set
};

struct HostChangeReport
{
    std::vector<ChangeTrial> Trials;
    std::vector<Finding> Findings;  // set-refused, set-not-applied
};

// `wait` bounds how long a set waits for a request the device makes later on a thread of its own
// (a request made within the set is always waited for). The findings, and the watch's from
// here on, belong to the pass kHostChangesPass.
inline constexpr const char* kHostChangesPass = "host changes";
HostChangeReport AskForChanges(Session& session,
                               ConfigurationWatch& watch,
                               std::chrono::milliseconds wait);

// "'nsrt' of device 2 set to 44100: accepted, 1 request, performed; reads 44100".
std::string ChangeTrialLine(const ChangeTrial& trial);
nlohmann::json ChangeTrialJson(const ChangeTrial& trial);

}  // namespace halhost
