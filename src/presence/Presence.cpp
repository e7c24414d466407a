// src/presence/Presence.cpp
#include "presence/Presence.hpp"

namespace quendrel
{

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

bool VisibilityRule::Next(Presence result)
{
    if (result == Presence::Absent)
    {
        const std::int32_t before = AbsentCount;
        // Saturate rather than overflow on a watcher that has been hidden for ages.
        if (AbsentCount < INT32_MAX)
            ++AbsentCount;
        if (before > 0 || FirstDecision)
            Visible = false;
    }
    else
    {
        // Doubt and refused access keep the devices shown.
        AbsentCount = 0;
        Visible = true;
    }
    FirstDecision = false;
    return Visible;
}

}  // namespace quendrel
