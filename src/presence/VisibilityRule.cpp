// src/presence/VisibilityRule.cpp
#include "presence/VisibilityRule.hpp"

namespace quendrel
{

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
