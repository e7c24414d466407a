// AnswerRules: the plug-in's answers checked against what the driver interface documents, as
// `check` reads every property of every object: the documented size of each fixed-size
// property and the element size of each list, CF strings where a CFString is documented, a
// device's stream lists naming only objects it owns; then the objects against each other
// (ConsistencyRules) and the qualified calls (CallRules). And the notification rule: a device or
// stream may announce through PropertiesChanged only changes that affect neither IO nor structure.
// Control thread.
#pragma once
#include <vector>

#include "props/ObjectTree.hpp"
#include "props/PropertyAccess.hpp"
#include "rules/Findings.hpp"

namespace halhost
{

// Every finding in the answers of the plug-in object and its devices, streams and controls.
std::vector<Finding> CheckAnswers(const PropertyAccess& access, const ObjectTree& tree);

// Whether a device or stream announcing `selector` through PropertiesChanged breaks the rule
// (rate, formats, streams, controls, ring size, latency, safety offset, owned objects).
bool IsConfigurationSelector(AudioObjectPropertySelector selector) noexcept;

}  // namespace halhost
