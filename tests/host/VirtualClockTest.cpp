// The virtual clock becomes the process's host clock and only moves when told.
#include <gtest/gtest.h>
#include <mach/mach_time.h>
#include <time.h>

#include <cstdint>

#include "io/Clocks.hpp"

namespace halhost
{
namespace
{

TEST(VirtualClockTest, InstalledItIsWhatTheHostClockReads)
{
    {
        VirtualClock clock(Timebase{125, 3});
        clock.Install();
        EXPECT_EQ(mach_absolute_time(), VirtualClock::kStartTicks);
        EXPECT_EQ(mach_absolute_time(), VirtualClock::kStartTicks);
        mach_timebase_info_data_t timebase{};
        mach_timebase_info(&timebase);
        EXPECT_EQ(timebase.numer, 125u);
        EXPECT_EQ(timebase.denom, 3u);
        clock.AdvanceTo(VirtualClock::kStartTicks + 500);
        EXPECT_EQ(mach_absolute_time(), VirtualClock::kStartTicks + 500);
        clock.AdvanceTo(VirtualClock::kStartTicks + 10);  // never backwards
        EXPECT_EQ(mach_absolute_time(), VirtualClock::kStartTicks + 500);
    }
    // Gone again: the default clock is back, and it moves by itself.
    mach_timebase_info_data_t timebase{};
    mach_timebase_info(&timebase);
    EXPECT_EQ(timebase.numer, 1u);
    EXPECT_EQ(timebase.denom, 1u);
    const std::uint64_t a = mach_absolute_time();
    std::uint64_t b = a;
    for (int i = 0; i < 1'000'000 && b == a; ++i)
        b = mach_absolute_time();
    EXPECT_GT(b, a);
}

// The real source in another timebase: its ticks, scaled back, fall between two readings of the
// monotonic clock taken around them; 1/1 restores the default.
TEST(VirtualClockTest, TheRealClockTicksInItsTimebase)
{
    const auto monotonicNanos = []
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + now.tv_nsec;
    };
    for (const Timebase timebase : {Timebase{125, 3}, Timebase{1, 25}, Timebase{1000, 1}})
    {
        InstallRealClock(timebase);
        mach_timebase_info_data_t info{};
        mach_timebase_info(&info);
        EXPECT_EQ(info.numer, timebase.Numer);
        EXPECT_EQ(info.denom, timebase.Denom);
        const std::uint64_t before = monotonicNanos();
        const std::uint64_t ticks = mach_absolute_time();
        const std::uint64_t after = monotonicNanos();
        // Rounded down twice: at most a tick and a nanosecond short.
        const std::uint64_t slack = timebase.Numer / timebase.Denom + 2;
        EXPECT_GE(TicksToNanos(ticks, timebase) + slack, before) << timebase.Numer;
        EXPECT_LE(TicksToNanos(ticks, timebase), after) << timebase.Numer;
    }
    InstallRealClock(Timebase{1, 1});
    mach_timebase_info_data_t info{};
    mach_timebase_info(&info);
    EXPECT_EQ(info.numer, 1u);
    EXPECT_EQ(info.denom, 1u);
}

TEST(VirtualClockTest, TicksToNanosUsesTheTimebase)
{
    EXPECT_EQ(TicksToNanos(24'000'000, Timebase{125, 3}), 1'000'000'000u);
    EXPECT_EQ(TicksToNanos(1234, Timebase{1, 1}), 1234u);
}

}  // namespace
}  // namespace halhost
