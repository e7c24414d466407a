// tests/loop/LoopClockTest.cpp
// LoopClock: ticks per frame from a timebase and the zero time stamps of the shared timeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "loop/LoopClock.hpp"

namespace quendrel
{
namespace
{

constexpr std::uint64_t kAnchor = 5'000'000'000'123;

TEST(LoopClockTest, TicksPerFrameFromTimebase)
{
    EXPECT_EQ(20833.333333333332, TicksPerFrameFromTimebase(1, 1));
    // Apple silicon's 24 MHz clock: 125/3, exactly 500 ticks a frame.
    EXPECT_EQ(500.0, TicksPerFrameFromTimebase(125, 3));
    // denom × 20833.333333333332 first, then ÷ numer: bit-exact to that order.
    EXPECT_EQ(7.0 * 20833.333333333332 / 3.0, TicksPerFrameFromTimebase(3, 7));
}

TEST(LoopClockTest, MakeLoopClock)
{
    const LoopClock clock = MakeLoopClock(kAnchor, TicksPerFrameFromTimebase(1, 1));
    EXPECT_EQ(kAnchor, clock.AnchorHostTime);
    EXPECT_EQ(341333333.3333333, clock.HostTicksPerPeriod);
    EXPECT_EQ(16384u, clock.PeriodFrames);
    EXPECT_EQ(16384000.0, MakeLoopClock(0, 1000.0).HostTicksPerPeriod);
}

TEST(LoopClockTest, ZeroTimeStampIsTheStartOfTheCurrentPeriod)
{
    struct Row
    {
        const char* Name;
        double TicksPerFrame;
        std::int64_t Now;  // host time relative to the anchor
        double SampleTime;
        std::int64_t HostTime;  // relative to the anchor
    };
    const double oneToOne = TicksPerFrameFromTimebase(1, 1);
    const double appleSilicon = TicksPerFrameFromTimebase(125, 3);
    const Row rows[] = {
        {"1/1 at the anchor", oneToOne, 0, 0.0, 0},
        {"1/1 last tick of period 0", oneToOne, 341333333, 0.0, 0},
        {"1/1 first tick of period 1", oneToOne, 341333334, 16384.0, 341333333},
        {"1/1 three periods, start rounds to now", oneToOne, 1024000000, 49152.0, 1024000000},
        {"1/1 just after three periods", oneToOne, 1024000001, 49152.0, 1024000000},
        {"1/1 host time before the anchor", oneToOne, -5, 0.0, -5},
        {"125/3 last tick of period 0", appleSilicon, 8191999, 0.0, 0},
        {"125/3 period 1", appleSilicon, 8192000, 16384.0, 8192000},
        {"125/3 inside period 100", appleSilicon, 819200000 + 123, 1638400.0, 819200000},
        {"125/3 host time before the anchor", appleSilicon, -1, 0.0, -1},
        {"1000 ticks a frame, period 2", 1000.0, 2 * 16384000 + 5, 32768.0, 2 * 16384000},
    };
    for (const Row& r : rows)
    {
        const LoopClock clock = MakeLoopClock(kAnchor, r.TicksPerFrame);
        const ZeroTimeStamp stamp = ZeroTimeStampAt(clock, kAnchor + r.Now);
        EXPECT_EQ(r.SampleTime, stamp.SampleTime) << r.Name;
        EXPECT_EQ(kAnchor + r.HostTime, stamp.HostTime) << r.Name;
        EXPECT_EQ(1u, stamp.Seed) << r.Name;
    }
}

TEST(LoopClockTest, StampsStepByWholePeriodsAndNeverLeadTheHostTime)
{
    // Sweep a day of host time in uneven steps: every stamp starts a period at or before now,
    // and the next period would start after now.
    const LoopClock clock = MakeLoopClock(kAnchor, TicksPerFrameFromTimebase(1, 1));
    double lastSampleTime = 0.0;
    for (std::uint64_t now = kAnchor; now < kAnchor + 86'400'000'000'000ull;
         now += 7'777'777'777ull)
    {
        const ZeroTimeStamp stamp = ZeroTimeStampAt(clock, now);
        ASSERT_LE(stamp.HostTime, now);
        ASSERT_EQ(0.0, std::fmod(stamp.SampleTime, 16384.0));
        ASSERT_GE(stamp.SampleTime, lastSampleTime);
        const double periods = stamp.SampleTime / 16384.0;
        ASSERT_GT(static_cast<double>(kAnchor) + (periods + 1) * clock.HostTicksPerPeriod,
                  static_cast<double>(now));
        lastSampleTime = stamp.SampleTime;
    }
    EXPECT_GT(lastSampleTime, 0.0);
}

TEST(LoopClockTest, TheCacheAnswersExactlyAsTheClock)
{
    // Host times crossing period edges tick by tick, strolling in random steps, going back (a
    // host that reinstalls its clock), before the anchor, and far into the future, for clocks
    // whose period lengths are whole, fractional and tiny.
    struct Clock
    {
        const char* Name;
        double TicksPerFrame;
    };
    const Clock clocks[] = {
        {"1/1", TicksPerFrameFromTimebase(1, 1)},
        {"125/3", TicksPerFrameFromTimebase(125, 3)},
        {"1000.7", 1000.7},
        {"a tick a frame", 1.0},
        {"0.001", 0.001},
    };
    for (const Clock& c : clocks)
    {
        SCOPED_TRACE(c.Name);
        const LoopClock clock = MakeLoopClock(kAnchor, c.TicksPerFrame);
        ZeroTimeStampCache cache;
        std::uint64_t checked = 0;
        const auto check = [&](std::uint64_t now)
        {
            const ZeroTimeStamp want = ZeroTimeStampAt(clock, now);
            const ZeroTimeStamp got = cache.At(clock, now);
            ASSERT_EQ(want.SampleTime, got.SampleTime) << "at " << now;
            ASSERT_EQ(want.HostTime, got.HostTime) << "at " << now;
            ASSERT_EQ(want.Seed, got.Seed);
            ++checked;
        };

        for (std::uint64_t now = kAnchor - 3; now < kAnchor + 3; ++now)
            check(now);
        for (double edge = 1; edge < 40; ++edge)
        {
            const auto start =
                kAnchor + static_cast<std::uint64_t>(edge * clock.HostTicksPerPeriod);
            for (std::uint64_t now = start - 3; now < start + 3; ++now)
                check(now);
        }
        std::mt19937_64 random(7);
        std::uint64_t now = kAnchor;
        for (int i = 0; i < 200000; ++i)
        {
            now += random() % static_cast<std::uint64_t>(clock.HostTicksPerPeriod / 3 + 2);
            if (i % 5000 == 0)
                now -= std::min<std::uint64_t>(now - kAnchor, random() % 100000);
            check(now);
        }
        for (std::uint64_t far : {1ull << 50, 1ull << 62, (1ull << 63) + 12345})
            for (std::uint64_t now2 = far; now2 < far + 300; ++now2)
                check(now2);
        EXPECT_GT(checked, 200000u);
    }
}

}  // namespace
}  // namespace quendrel