// The rule names of every finding in a JSON report: its "devices" (run) or "findings" (check).
#pragma once
#include <nlohmann/json.hpp>

#include <set>
#include <string>

namespace halhost::test
{

inline std::multiset<std::string> ReportRules(const nlohmann::json& report)
{
    std::multiset<std::string> rules;
    if (report.contains("devices"))
        for (const nlohmann::json& device : report["devices"])
            if (device.contains("findings"))
                for (const nlohmann::json& finding : device["findings"])
                    rules.insert(finding["rule"].get<std::string>());
    if (report.contains("findings"))
        for (const nlohmann::json& finding : report["findings"])
            rules.insert(finding["rule"].get<std::string>());
    return rules;
}

}  // namespace halhost::test
