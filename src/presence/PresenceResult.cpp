// src/presence/PresenceResult.cpp
#include "presence/PresenceResult.hpp"

namespace quendrel
{

// Stops at the first Present; otherwise a single result other than Absent rules out Absent, so
// {Absent, Denied} gives Inconclusive.
Presence Combine(const std::vector<Presence>& results)
{
    bool allAbsent = true;
    for (const Presence result : results)
    {
        if (result == Presence::Present)
            return Presence::Present;
        if (result != Presence::Absent)
            allAbsent = false;
    }
    return allAbsent ? Presence::Absent : Presence::Inconclusive;
}

}  // namespace quendrel
