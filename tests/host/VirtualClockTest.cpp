// The virtual clock becomes the process's host clock and only moves when told.
#include <gtest/gtest.h>
#include <mach/mach_time.h>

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

TEST(VirtualClockTest, TicksToNanosUsesTheTimebase)
{
    EXPECT_EQ(TicksToNanos(24'000'000, Timebase{125, 3}), 1'000'000'000u);
    EXPECT_EQ(TicksToNanos(1234, Timebase{1, 1}), 1234u);
}

}  // namespace
}  // namespace halhost
