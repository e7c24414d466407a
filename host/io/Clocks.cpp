#include "io/Clocks.hpp"

#include <standin/HostClock.h>
#include <time.h>

namespace halhost
{
namespace
{

std::uint64_t VirtualNow(void* context)
{
    return static_cast<const VirtualClock*>(context)->Now();
}

// The real source's timebase, fixed before it is installed.
Timebase realTimebase;

std::uint64_t RealNow(void*)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const unsigned __int128 nanos =
        static_cast<unsigned __int128>(now.tv_sec) * 1'000'000'000u + now.tv_nsec;
    return static_cast<std::uint64_t>(nanos * realTimebase.Denom / realTimebase.Numer);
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
    while (ticks > current &&
           !ticks_.compare_exchange_weak(current, ticks, std::memory_order_acq_rel))
    {
    }
}

void InstallRealClock(Timebase timebase)
{
    if (timebase.Numer == timebase.Denom)
    {
        StandInSetHostClock(nullptr);
        return;
    }
    realTimebase = timebase;
    const StandInHostClock clock{&RealNow, nullptr, timebase.Numer, timebase.Denom};
    StandInSetHostClock(&clock);
}

std::uint64_t TicksToNanos(std::uint64_t ticks, Timebase timebase)
{
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(ticks) * timebase.Numer /
                                      timebase.Denom);
}

}  // namespace halhost
