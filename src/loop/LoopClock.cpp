// src/loop/LoopClock.cpp
#include "loop/LoopClock.hpp"

namespace quendrel
{

namespace
{

// Nanoseconds in one frame at 48000 Hz: 10^9 ÷ 48000.
constexpr double kNanosecondsPerFrame = 20833.333333333332;

// Whole periods from the anchor to host time now; never decreases as now grows.
std::uint64_t PeriodsAt(const LoopClock& clock, std::uint64_t now) noexcept
{
    const double elapsed =
        now > clock.AnchorHostTime ? static_cast<double>(now - clock.AnchorHostTime) : 0.0;
    return static_cast<std::uint64_t>(elapsed / clock.HostTicksPerPeriod);
}

}  // namespace

LoopClock MakeLoopClock(std::uint64_t anchorHostTime, double hostTicksPerFrame) noexcept
{
    LoopClock clock;
    clock.AnchorHostTime = anchorHostTime;
    clock.HostTicksPerPeriod = hostTicksPerFrame * static_cast<double>(clock.PeriodFrames);
    return clock;
}

double TicksPerFrameFromTimebase(std::uint32_t numer, std::uint32_t denom) noexcept
{
    return static_cast<double>(denom) * kNanosecondsPerFrame / static_cast<double>(numer);
}

ZeroTimeStamp ZeroTimeStampAt(const LoopClock& clock, std::uint64_t now) noexcept
{
    const std::uint64_t periods = PeriodsAt(clock, now);

    ZeroTimeStamp stamp;
    stamp.SampleTime = static_cast<double>(clock.PeriodFrames) * static_cast<double>(periods);
    const std::uint64_t start =
        clock.AnchorHostTime +
        static_cast<std::uint64_t>(static_cast<double>(periods) * clock.HostTicksPerPeriod);
    // Truncation may put the period's start a tick past now; never answer from the future.
    stamp.HostTime = start >= now ? now : start;
    stamp.Seed = 1;
    return stamp;
}

ZeroTimeStamp ZeroTimeStampCache::At(const LoopClock& clock, std::uint64_t now) noexcept
{
    if (now >= from_ && now < until_)
        return stamp_;

    const ZeroTimeStamp stamp = ZeroTimeStampAt(clock, now);
    until_ = 0;
    // Keep it only when it names the period's own start (not now itself, as before the anchor
    // or where truncation put the start past now), and the period's end is representable.
    const std::uint64_t p = PeriodsAt(clock, now);
    const double next = static_cast<double>(clock.AnchorHostTime) +
                        (static_cast<double>(p) + 1.0) * clock.HostTicksPerPeriod;
    if (stamp.HostTime >= now || !(clock.HostTicksPerPeriod > 0.0) || !(next < 1.8e19))
        return stamp;

    // The first host time of the next period, found exactly: start from the estimate, then step
    // to where PeriodsAt changes (a few ticks at most, from rounding).
    std::uint64_t end = static_cast<std::uint64_t>(next);
    if (end <= now)
        end = now + 1;
    while (end - 1 > now && PeriodsAt(clock, end - 1) > p)
        --end;
    while (PeriodsAt(clock, end) <= p)
    {
        if (end == UINT64_MAX)
            return stamp;
        ++end;
    }
    from_ = now;
    until_ = end;
    stamp_ = stamp;
    return stamp;
}

}  // namespace quendrel
