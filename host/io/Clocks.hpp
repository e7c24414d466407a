// Clocks: the sources the host installs as the process's host clock (what a command chooses is
// in ClockChoice.hpp). VirtualClock is the tick source for simulations, installed for the whole
// process with StandInSetHostClock before the bundle is loaded (the plug-in anchors its timeline
// at load); from then on mach_absolute_time() returns whatever the scheduler last set. Also
// installs a real (monotonic) source with another timebase. AdvanceTo from the scheduler thread;
// Now from any thread (lock-free).
#pragma once
#include <atomic>
#include <cstdint>

#include "io/ClockChoice.hpp"

namespace halhost
{

class VirtualClock
{
public:
    // The first tick: not 0, so a timeline anchored at load never sits at the origin.
    static constexpr std::uint64_t kStartTicks = 1'000'000'000;

    explicit VirtualClock(Timebase timebase) : timebase_(timebase) {}
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;
    // Restores the default host clock if this one is installed.
    ~VirtualClock();

    // From now on mach_absolute_time() reads this clock.
    void Install();

    std::uint64_t Now() const noexcept { return ticks_.load(std::memory_order_acquire); }
    // Moves time forward to `ticks`; never backwards (a smaller value is ignored).
    void AdvanceTo(std::uint64_t ticks) noexcept;

    Timebase GetTimebase() const { return timebase_; }

private:
    Timebase timebase_;
    std::atomic<std::uint64_t> ticks_{kStartTicks};
    bool installed_ = false;
};

// Installs a real-time source (CLOCK_MONOTONIC) scaled to `timebase`; 1/1 restores the default.
void InstallRealClock(Timebase timebase);

std::uint64_t TicksToNanos(std::uint64_t ticks, Timebase timebase);

}  // namespace halhost
