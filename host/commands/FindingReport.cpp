/*
 * Turns rule findings, event counts and device IO reports into text lines and JSON, and collects
 * findings from notifications while a session runs. NoticeCollector::Take receives events one at a
 * time, remembers which devices asked for a configuration change, and passes NoticeFindings a flag
 * that decides which of two rules a later announcement breaks. The formatting functions keep no
 * state: they take an ObjectTree only to turn object IDs into names, so the wording follows the
 * tree the caller passes. Take and Findings share the collector's mutex.
 */
#include "commands/FindingReport.hpp"

#include <cstdio>

#include "core/Counted.hpp"
#include "props/FourCC.hpp"
#include "rules/AnswerRules.hpp"

namespace halhost
{
namespace
{

// The name of the device `object` is, or whose stream it is; empty for any other object.
std::string OwnerName(AudioObjectID object, const ObjectTree& tree)
{
    for (const DeviceNode& device : tree.Devices)
    {
        if (device.ID == object)
            return device.Name;
        for (const StreamNode& stream : device.Streams)
            if (stream.ID == object)
                return device.Name;
    }
    return {};
}

// Tries the devices first, then their streams, and falls back to the bare number, so an object
// missing from `tree` still gets a readable label.
std::string ObjectText(AudioObjectID object, const ObjectTree& tree)
{
    if (const DeviceNode* device = tree.FindDevice(object))
        return "device \"" + device->Name + "\" (" + std::to_string(object) + ")";
    for (const DeviceNode& device : tree.Devices)
        for (const StreamNode& stream : device.Streams)
            if (stream.ID == object)
                return "stream " + std::to_string(object) + " of \"" + device.Name + "\"";
    return "object " + std::to_string(object);
}

}  // namespace

std::string DeviceNameOf(AudioObjectID device, const ObjectTree& tree)
{
    // Matches device IDs only: a stream's ID gives an empty name here, whereas OwnerName would
    // give its device's.
    const DeviceNode* node = tree.FindDevice(device);
    return node == nullptr ? std::string() : node->Name;
}

std::string FindingLine(const Finding& finding, const ObjectTree& tree)
{
    std::string line = std::string(SeverityName(SeverityOf(finding.What))) + " " +
                       RuleName(finding.What) + ": " + ObjectText(finding.Object, tree) + ", " +
                       finding.Call + (finding.Pass.empty() ? "" : ", " + finding.Pass) + ": " +
                       finding.Values;
    // A single occurrence gets no suffix; a count of 12 ends the line with " x 12".
    if (finding.Count > 1)
        line += " x " + std::to_string(finding.Count);
    return line;
}

nlohmann::json FindingJson(const Finding& finding, const ObjectTree& tree)
{
    nlohmann::json json = {
        {"rule", RuleName(finding.What)}, {"severity", SeverityName(SeverityOf(finding.What))},
        {"says", RuleText(finding.What)}, {"object", finding.Object},
        {"call", finding.Call},           {"values", finding.Values},
        {"count", finding.Count}};
    // "pass" and "device" are left out when empty rather than written as empty strings, so a
    // reader must test for the keys.
    if (!finding.Pass.empty())
        json["pass"] = finding.Pass;
    if (const std::string name = OwnerName(finding.Object, tree); !name.empty())
        json["device"] = name;
    return json;
}

nlohmann::json FindingsJson(const std::vector<Finding>& findings, const ObjectTree& tree)
{
    // Made an array explicitly: a default json value is null, and no findings must give []
    // instead.
    nlohmann::json list = nlohmann::json::array();
    for (const Finding& finding : findings)
        list.push_back(FindingJson(finding, tree));
    return list;
}

std::vector<Finding> NoticeFindings(const HostEvent& event, bool requestedAndPerformed)
{
    std::vector<Finding> findings;
    if (event.What != HostEvent::Kind::PropertiesChanged ||
        event.Object == kAudioObjectPlugInObject)
        return findings;
    // By index, because Reports runs parallel to Addresses.
    for (std::size_t i = 0; i < event.Addresses.size(); ++i)
    {
        const AudioObjectPropertyAddress& address = event.Addresses[i];
        if (!IsConfigurationSelector(address.mSelector))
            continue;
        Finding finding;
        finding.Object = event.Object;
        finding.Call = "PropertiesChanged";
        // An address without an entry in Reports counts as reported once.
        finding.Count = i < event.Reports.size() ? event.Reports[i] : 1;
        if (requestedAndPerformed)
        {
            finding.What = Rule::NoticeRedundant;
            finding.Values = "announced '" + FourCCText(address.mSelector) +
                             "' of a change the device asked for and had performed; the server "
                             "reads it again after Perform";
        }
        else
        {
            finding.What = Rule::ChangeByNotice;
            finding.Values = "announced '" + FourCCText(address.mSelector) +
                             "'; it changes IO or structure and needs "
                             "RequestDeviceConfigurationChange";
        }
        findings.push_back(std::move(finding));
    }
    return findings;
}

NoticeCollector::NoticeCollector(bool performs) : performs_(performs) {}

void NoticeCollector::Take(const HostEvent& event, const Session& session)
{
    if (event.What == HostEvent::Kind::PropertiesChanged &&
        event.Object != kAudioObjectPlugInObject)
    {
        // The stream's device, as the host knows it now.
        const ObjectTree tree = session.Tree();
        // The tree is fetched before locking, and this lock ends with the block: std::mutex is not
        // recursive, so holding it into the next lock would be undefined. Entries are added or
        // overwritten but not removed, so a stream that has left the tree still resolves to its
        // last known device.
        std::lock_guard lock(mutex_);
        for (const DeviceNode& device : tree.Devices)
            for (const StreamNode& stream : device.Streams)
                owners_[stream.ID] = device.ID;
    }
    std::lock_guard lock(mutex_);
    if (event.What == HostEvent::Kind::ConfigurationChange)
    {
        // Events reach the listener in order and the control thread performs each request
        // before it takes up the next event: a later notice follows the Perform.
        if (performs_)
            requested_.insert(event.Object);
        return;
    }
    // Requests are stored under the event's object, so a stream's notice must be traced to its
    // device first. With stream 43 on device 42, a request by 42 makes a notice from 43 redundant.
    // An ID not in the map stands for itself.
    const auto owner = owners_.find(event.Object);
    const AudioObjectID device = owner == owners_.end() ? event.Object : owner->second;
    const bool redundant = requested_.count(device) != 0;
    const std::vector<Finding> found = NoticeFindings(event, redundant);
    // A notice that yields no finding leaves the request waiting for a later one.
    if (found.empty())
        return;
    // One request covers the one announcement that follows it.
    requested_.erase(device);
    findings_.insert(findings_.end(), found.begin(), found.end());
}

std::vector<Finding> NoticeCollector::Findings() const
{
    // The copy is made under the lock, so the caller's list is unaffected by later Take calls.
    std::lock_guard lock(mutex_);
    return findings_;
}

std::optional<Finding> StormFinding(const EventCounts& counts)
{
    if (!counts.Storm())
        return std::nullopt;
    char rate[32];
    // Rounded to a whole number: 1234.6 prints as 1235.
    std::snprintf(rate, sizeof rate, "%.0f", counts.PeakPerSecond);
    return Finding{Rule::NotificationStorm, counts.PeakObject, "PropertiesChanged",
                   std::to_string(counts.Pushed) + " reports, up to " + rate + " a second (" +
                       std::to_string(EventQueue::kStormCount) + " in a row); " +
                       std::to_string(counts.Coalesced) + " folded into one waiting, " +
                       std::to_string(counts.Dropped) + " dropped"};
}

std::string ClockLine(const DeviceIoReport& report, const ObjectTree& tree)
{
    char ppm[32];
    // The plus flag keeps the sign on positive values too: 12.34 prints as +12.3.
    std::snprintf(ppm, sizeof ppm, "%+.1f", report.PpmOffNominal);
    std::string line = "clock of " + ObjectText(report.Device, tree) + ": " +
                       ClockAlgorithmName(report.Algorithm) + ", period " +
                       std::to_string(report.Period) + ", rate " + ppm + " ppm off nominal, " +
                       Counted(report.ResyncCount, "resync", "resyncs");
    if (!report.ResyncList.empty())
    {
        line += " (";
        for (std::size_t i = 0; i < report.ResyncList.size(); ++i)
            line += (i == 0 ? "" : ", ") +
                    std::string(ResyncCauseName(report.ResyncList[i].Cause)) + " at frame " +
                    std::to_string(report.ResyncList[i].Frame);
        // The count can exceed the listed events: 10 resyncs with 8 listed end in " and 2 more".
        if (report.ResyncCount > report.ResyncList.size())
            line +=
                " and " + std::to_string(report.ResyncCount - report.ResyncList.size()) + " more";
        line += ")";
    }
    return line;
}

nlohmann::json ClockJson(const DeviceIoReport& report)
{
    nlohmann::json resyncs = nlohmann::json::array();
    for (const ResyncEvent& resync : report.ResyncList)
        resyncs.push_back({{"cause", ResyncCauseName(resync.Cause)}, {"frame", resync.Frame}});
    // "resync_count" is the full count and may be larger than the length of "resyncs". The object
    // doesn't say which device it describes; the caller has to supply that.
    return {{"algorithm", ClockAlgorithmName(report.Algorithm)},
            {"period", report.Period},
            {"ppm", report.PpmOffNominal},
            {"resyncs", resyncs},
            {"resync_count", report.ResyncCount}};
}

}  // namespace halhost
