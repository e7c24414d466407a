// src/presence/WatcherClock.cpp
#include "presence/WatcherClock.hpp"

namespace quendrel
{
namespace
{

class SteadyClock final : public WatcherClock
{
public:
    TimePoint Now() override { return std::chrono::steady_clock::now(); }

    std::cv_status WaitUntil(std::condition_variable& wake,
                             std::unique_lock<std::mutex>& lock,
                             TimePoint deadline) override
    {
        return wake.wait_until(lock, deadline);
    }
};

}  // namespace

WatcherClock& WatcherClock::Steady()
{
    // Stateless, so one for the process; constructed on first use, thread-safely.
    static SteadyClock clock;
    return clock;
}

}  // namespace quendrel
