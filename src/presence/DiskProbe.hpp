// src/presence/DiskProbe.hpp
// DiskProbe: the real probes, looking at the disk. Any thread.
#pragma once
#include "presence/PresenceProbe.hpp"

namespace quendrel
{

// Bundle = ProbeAppBundle; Applications = ScanApplications("/Applications", "Quendrel").
[[nodiscard]] PresenceProbe DiskProbe();

}  // namespace quendrel
