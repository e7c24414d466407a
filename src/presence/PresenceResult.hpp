// src/presence/PresenceResult.hpp
// Presence: what one look for the companion application found, and Combine, which folds
// several looks into one answer. Stateless; any thread.
#pragma once
#include <cstdint>
#include <vector>

namespace quendrel
{

enum class Presence : std::uint32_t
{
    Present = 0,       // a bundle with one of our identifiers is there
    Absent = 1,        // nothing of ours there
    Inconclusive = 2,  // no answer (I/O error, unreadable or oversized Info.plist, no probe)
    Denied = 3,        // the system refused access (EPERM)
};

// Present if any result is Present; else Absent if all are Absent (or there are none);
// else Inconclusive. Never Denied.
[[nodiscard]] Presence Combine(const std::vector<Presence>& results);

}  // namespace quendrel
