// src/presence/Presence.hpp
// The presence value and its rules: Presence, what one look for the companion application
// found; Combine, which folds several looks into one answer; PresenceProbe, the two looks the
// watcher takes, as replaceable functions; and VisibilityRule, which turns a stream of answers
// into a shown/hidden decision.
//
// Threads: Presence, Combine and PresenceProbe are stateless and usable from any thread.
// VisibilityRule is not synchronised: its owner guards it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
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

// The two looks the presence watcher takes. DiskProbe() gives the real ones; tests and
// LoopOptions may supply others.
struct PresenceProbe
{
    // Probes one application bundle by path; may be empty.
    std::function<Presence(const std::string& bundlePath)> Bundle;
    // Probes the default installation folder; may be empty.
    // Declared last, so destroyed first.
    std::function<Presence()> Applications;
};

// The first decision hides on one Absent; after that hiding takes two Absent in a row, and
// any other result shows at once.
struct VisibilityRule
{
    bool FirstDecision = true;     // true until the first Next
    bool Visible = true;           // the current decision (true = devices shown)
    std::int32_t AbsentCount = 0;  // consecutive Absent results, counting on while hidden

    // Takes one result into account and returns the decision afterwards.
    bool Next(Presence result);
};

}  // namespace quendrel
