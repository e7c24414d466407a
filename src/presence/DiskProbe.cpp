// src/presence/DiskProbe.cpp
#include "presence/DiskProbe.hpp"

#include "presence/ApplicationsScan.hpp"
#include "presence/BundleProbe.hpp"

namespace quendrel
{

// Both slots get capture-free lambdas, so the returned probe holds no state and each call looks at
// the disk afresh.
PresenceProbe DiskProbe()
{
    PresenceProbe probe;
    probe.Bundle = [](const std::string& bundlePath) { return ProbeAppBundle(bundlePath); };
    probe.Applications = [] { return ScanApplications("/Applications", "Quendrel"); };
    return probe;
}

}  // namespace quendrel
