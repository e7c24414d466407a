// src/presence/WatcherClock.hpp
// WatcherClock: how the presence watcher's thread tells the time and waits for its next check.
// The plug-in uses Steady(): the steady clock and the condition variable's own timed wait. A
// test supplies one it drives, so the interval between checks is seen exactly, in no wall time.
//
// Threads: Now and WaitUntil are called on the watcher thread with its state mutex held (the
// lock passed to WaitUntil); Steady() is stateless and safe from any thread.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quendrel
{

class WatcherClock
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~WatcherClock() = default;

    // The time now.
    virtual TimePoint Now() = 0;

    // Waits on `wake` until it is notified or `deadline` has passed, as
    // std::condition_variable::wait_until does: `lock` is held on entry and on return and
    // released while waiting, and it may return early. std::cv_status::timeout once the
    // deadline has passed.
    virtual std::cv_status WaitUntil(std::condition_variable& wake,
                                     std::unique_lock<std::mutex>& lock,
                                     TimePoint deadline) = 0;

    // The steady clock and a plain timed wait.
    static WatcherClock& Steady();
};

}  // namespace quendrel
