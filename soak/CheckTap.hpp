// CheckTap: the presence watcher's checks, seen from outside the plug-in. Every check looks at
// the default applications folder (the product table's kApplicationsFolder) once, after
// taking in registrations and before it probes the registered paths (the order
// AppPresenceWatcher.hpp promises); this program's opendir (it takes precedence over the C
// library's for the dlopen'd bundle too) counts those looks and, while holding is on, keeps the
// checking thread there until released. A script can so step the watcher one check at a time: while
// a check is held, every earlier check is complete, and what the held check finds at the registered
// paths is whatever is on disk when it is released. Any thread; the holding thread is the
// watcher's.
#pragma once
#include <chrono>
#include <cstdint>

namespace halsoak
{

class CheckTap
{
public:
    // Looks at the folder so far (every check, and the plug-in's first look at load).
    static std::uint64_t Arrived();
    // Whether a check arriving from now on waits until released.
    static void Hold(bool on);
    // Waits until more than `count` checks have arrived; returns how many, or 0 when `bound`
    // ran out first.
    static std::uint64_t WaitArrival(std::uint64_t count, std::chrono::milliseconds bound);
    // Lets the checks up to number `count` go on (a later one that arrived meanwhile stays).
    static void Release(std::uint64_t count);
    // Lets every check that has arrived go on.
    static void ReleaseAll();
    // Whether this program's opendir is the one the bundle calls (false until a look came by).
    static bool Seen();
};

}  // namespace halsoak
