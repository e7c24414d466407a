// src/presence/VisibilityRule.hpp
// VisibilityRule: turns a stream of Presence results into a shown/hidden decision.
// The first decision hides on one Absent; after that hiding takes two Absent in a row, and
// any other result shows at once. Not synchronised: its owner guards it.
#pragma once
#include <cstdint>

#include "presence/PresenceResult.hpp"

namespace quendrel
{

struct VisibilityRule
{
    bool FirstDecision = true;     // true until the first Next
    bool Visible = true;           // the current decision (true = devices shown)
    std::int32_t AbsentCount = 0;  // consecutive Absent results, counting on while hidden

    // Takes one result into account and returns the decision afterwards.
    bool Next(Presence result);
};

}  // namespace quendrel
