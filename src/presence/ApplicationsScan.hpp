// src/presence/ApplicationsScan.hpp
// The scan of an applications folder: probes every entry whose name begins with the prefix
// and ends in ".app" (both compared case-insensitively), without descending into subfolders.
// Stateless; any thread, also several at once.
#pragma once
#include "presence/FileCalls.hpp"
#include "presence/PresenceResult.hpp"

namespace quendrel
{

// Present at the first candidate that probes Present (later ones are not probed); Absent for
// a missing folder, no candidate, or all candidates Absent; Denied only when the folder itself
// may not be listed (EPERM); Inconclusive otherwise.
[[nodiscard]] Presence ScanApplications(const char* folder, const char* namePrefix);

// The same, through the given calls (the test seam).
[[nodiscard]] Presence ScanApplicationsWith(const char* folder,
                                            const char* namePrefix,
                                            FileCalls& calls);

}  // namespace quendrel
