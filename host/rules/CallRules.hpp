// CallRules: the discipline of property calls. What the plug-in did wrong with the buffers of
// the host's calls (noted by PropertyAccess: outDataSize above inDataSize, bytes past the
// buffer, a data call disagreeing with its size call), and the qualified properties exercised:
// 'uidd' given each device's UID and one no device has, 'ownd' given a class. Control thread.
#pragma once
#include <vector>

#include "props/CallFaults.hpp"
#include "props/ObjectTree.hpp"
#include "props/PropertyAccess.hpp"
#include "rules/Findings.hpp"

namespace halhost
{

// One finding per fault kept (its count in the values).
std::vector<Finding> CallFaultFindings(const CallFaultLog& faults);

// 'uidd' round trips for every device whose UID no other device has, and a UID of none;
// 'ownd' of the plug-in and of every device given each class its owned objects answer.
std::vector<Finding> CheckQualifiedCalls(const PropertyAccess& access, const ObjectTree& tree);

}  // namespace halhost
