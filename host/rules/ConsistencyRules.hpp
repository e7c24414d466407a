// ConsistencyRules: the answers of the objects held against each other and against plain sense,
// as `check` reads them after load: the device list names devices, each once; UIDs differ
// between devices; each object's owner is the object that lists it; a stream's direction is the
// scope that lists it and its physical format one it offers; a device with streams has a
// zero-time-stamp period; custom properties answer the type they declare; a device's nominal
// rate is a positive finite number inside its ranges, and its safety offsets and latencies fit
// its ring; stream rates that differ from the device's (a warning). Control thread.
#pragma once
#include <vector>

#include "props/ObjectTree.hpp"
#include "props/PropertyAccess.hpp"
#include "rules/Findings.hpp"

namespace halhost
{

std::vector<Finding> CheckConsistency(const PropertyAccess& access, const ObjectTree& tree);

}  // namespace halhost
