// src/loop/LoopClock.cpp
#include "loop/LoopClock.hpp"

namespace quendrel
{

namespace
{

// Nanoseconds in one frame at 48000 Hz: 10^9 ÷ 48000.
constexpr double kNanosecondsPerFrame = 20833.333333333332;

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
    const double elapsed =
        now > clock.AnchorHostTime ? static_cast<double>(now - clock.AnchorHostTime) : 0.0;
    // Whole periods since the anchor.
    const auto periods = static_cast<std::uint64_t>(elapsed / clock.HostTicksPerPeriod);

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

}  // namespace quendrel
