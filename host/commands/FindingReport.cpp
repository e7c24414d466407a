#include "commands/FindingReport.hpp"

#include <cstdio>

#include "props/FourCC.hpp"
#include "rules/AnswerRules.hpp"

namespace halhost
{
namespace
{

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

std::string FindingLine(const Finding& finding, const ObjectTree& tree)
{
    return std::string(RuleName(finding.What)) + ": " + ObjectText(finding.Object, tree) + ", " +
           finding.Call + ": " + finding.Values;
}

nlohmann::json FindingJson(const Finding& finding)
{
    return {{"rule", RuleName(finding.What)}, {"severity", SeverityName(SeverityOf(finding.What))},
            {"says", RuleText(finding.What)}, {"object", finding.Object},
            {"call", finding.Call},           {"values", finding.Values}};
}

nlohmann::json FindingsJson(const std::vector<Finding>& findings)
{
    nlohmann::json list = nlohmann::json::array();
    for (const Finding& finding : findings)
        list.push_back(FindingJson(finding));
    return list;
}

std::vector<Finding> NoticeFindings(const HostEvent& event)
{
    std::vector<Finding> findings;
    if (event.What != HostEvent::Kind::PropertiesChanged ||
        event.Object == kAudioObjectPlugInObject)
        return findings;
    for (const AudioObjectPropertyAddress& address : event.Addresses)
        if (IsConfigurationSelector(address.mSelector))
            findings.push_back({Rule::ChangeByNotice, event.Object, "PropertiesChanged",
                                "announced '" + FourCCText(address.mSelector) +
                                    "'; it changes IO or structure and needs "
                                    "RequestDeviceConfigurationChange"});
    return findings;
}

void NoticeCollector::Take(const HostEvent& event)
{
    const std::vector<Finding> found = NoticeFindings(event);
    if (found.empty())
        return;
    std::lock_guard lock(mutex_);
    findings_.insert(findings_.end(), found.begin(), found.end());
}

std::vector<Finding> NoticeCollector::Findings() const
{
    std::lock_guard lock(mutex_);
    return findings_;
}

std::string ClockLine(const DeviceIoReport& report, const ObjectTree& tree)
{
    char ppm[32];
    std::snprintf(ppm, sizeof ppm, "%+.1f", report.PpmOffNominal);
    std::string line = "clock of " + ObjectText(report.Device, tree) + ": " +
                       ClockAlgorithmName(report.Algorithm) + ", period " +
                       std::to_string(report.Period) + ", rate " + ppm + " ppm off nominal, " +
                       std::to_string(report.ResyncCount) +
                       (report.ResyncCount == 1 ? " resync" : " resyncs");
    if (!report.ResyncList.empty())
    {
        line += " (";
        for (std::size_t i = 0; i < report.ResyncList.size(); ++i)
            line += (i == 0 ? "" : ", ") +
                    std::string(ResyncCauseName(report.ResyncList[i].Cause)) + " at frame " +
                    std::to_string(report.ResyncList[i].Frame);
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
    return {{"algorithm", ClockAlgorithmName(report.Algorithm)},
            {"period", report.Period},
            {"ppm", report.PpmOffNominal},
            {"resyncs", resyncs},
            {"resync_count", report.ResyncCount}};
}

}  // namespace halhost
