/*
 * Feeds the process's host clock, either from a tick count that the program moves itself or from
 * CLOCK_MONOTONIC scaled to another timebase. Both hand StandInSetHostClock a callback, a context
 * pointer and the timebase. The virtual source passes its own object as context, so the destructor
 * puts the default clock back before the object goes. Throughout, nanoseconds are ticks * Numer /
 * Denom.
 */
#include "io/Clocks.hpp"

#include <standin/HostClock.h>
#include <time.h>

#include <cstdint>

namespace halhost
{
namespace
{

std::uint64_t VirtualNow(void* context)
{
    return static_cast<const VirtualClock*>(context)->Now();
}

// The real source's timebase travels in its context word itself (NUMER high, DENOM low), so
// no storage has to outlive the installed clock and a new timebase races with no reader.
static_assert(sizeof(std::uintptr_t) >= 8, "the context word holds two 32-bit terms");

void* TimebaseWord(Timebase timebase)
{
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(timebase.Numer) << 32 |
                                   timebase.Denom);
}

std::uint64_t RealNow(void* context)
{
    const auto word = reinterpret_cast<std::uintptr_t>(context);
    const auto numer = static_cast<std::uint32_t>(word >> 32);
    const auto denom = static_cast<std::uint32_t>(word);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 128 bits keep the product with denom from overflowing. With 125/3, one second is
    // 1,000,000,000 * 3 / 125 = 24,000,000 ticks.
    const unsigned __int128 nanos =
        static_cast<unsigned __int128>(now.tv_sec) * 1'000'000'000u + now.tv_nsec;
    return static_cast<std::uint64_t>(nanos * denom / numer);
}

}  // namespace

VirtualClock::~VirtualClock()
{
    if (installed_)
        StandInSetHostClock(nullptr);
}

void VirtualClock::Install()
{
    const StandInHostClock clock{&VirtualNow, this, timebase_.Numer, timebase_.Denom};
    StandInSetHostClock(&clock);
    installed_ = true;
}

void VirtualClock::AdvanceTo(std::uint64_t ticks) noexcept
{
    std::uint64_t current = ticks_.load(std::memory_order_relaxed);
    // A failed exchange reloads current, so the loop ends once the clock stands at ticks or later,
    // whoever moved it.
    while (ticks > current &&
           !ticks_.compare_exchange_weak(current, ticks, std::memory_order_acq_rel))
    {
    }
}

void InstallRealClock(Timebase timebase)
{
    // Equal terms mean one tick per nanosecond, so no scaled source is needed.
    if (timebase.Numer == timebase.Denom)
    {
        StandInSetHostClock(nullptr);
        return;
    }
    const StandInHostClock clock{&RealNow, TimebaseWord(timebase), timebase.Numer, timebase.Denom};
    StandInSetHostClock(&clock);
}

std::uint64_t TicksToNanos(std::uint64_t ticks, Timebase timebase)
{
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(ticks) * timebase.Numer /
                                      timebase.Denom);
}

}  // namespace halhost
