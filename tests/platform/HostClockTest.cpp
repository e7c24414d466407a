// HostClockTest.cpp: the default host clock (CLOCK_MONOTONIC nanoseconds, timebase 1/1) and
// installed clocks: a virtual source, the 125/3 timebase, restoring the default, refusing a
// broken clock, and installs racing with readers.
#include <mach/mach_time.h>
#include <standin/HostClock.h>

#include <gtest/gtest.h>

#include <time.h>
#include <atomic>
#include <thread>
#include <vector>

namespace
{

uint64_t MonotonicNanoseconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

uint64_t ReadCounter(void* context)
{
    return static_cast<std::atomic<uint64_t>*>(context)->load();
}

mach_timebase_info_data_t Timebase()
{
    mach_timebase_info_data_t info{0, 0};
    EXPECT_EQ(mach_timebase_info(&info), KERN_SUCCESS);
    return info;
}

// Restores the default clock whatever a test installed.
class HostClockTest : public ::testing::Test
{
protected:
    void TearDown() override { StandInSetHostClock(nullptr); }
};

void ExpectDefaultClock()
{
    mach_timebase_info_data_t info = Timebase();
    EXPECT_EQ(info.numer, 1u);
    EXPECT_EQ(info.denom, 1u);
    // Bracketed by the monotonic clock itself, so no timing assumption is made.
    uint64_t before = MonotonicNanoseconds();
    uint64_t ticks = mach_absolute_time();
    uint64_t after = MonotonicNanoseconds();
    EXPECT_LE(before, ticks);
    EXPECT_LE(ticks, after);
}

}  // namespace

TEST_F(HostClockTest, DefaultIsMonotonicNanoseconds)
{
    ExpectDefaultClock();
}

TEST_F(HostClockTest, VirtualSourceWithAppleSiliconTimebase)
{
    std::atomic<uint64_t> counter{1000};
    StandInHostClock clock{ReadCounter, &counter, 125, 3};
    StandInSetHostClock(&clock);
    EXPECT_EQ(mach_absolute_time(), 1000u);
    counter = 24000000;  // one second of 24 MHz ticks
    EXPECT_EQ(mach_absolute_time(), 24000000u);
    mach_timebase_info_data_t info = Timebase();
    EXPECT_EQ(info.numer, 125u);
    EXPECT_EQ(info.denom, 3u);
    EXPECT_EQ(mach_absolute_time() * info.numer / info.denom, 1000000000u);

    StandInSetHostClock(nullptr);
    ExpectDefaultClock();
}

TEST_F(HostClockTest, BrokenClocksAreRefused)
{
    std::atomic<uint64_t> counter{5};
    StandInHostClock good{ReadCounter, &counter, 125, 3};
    StandInSetHostClock(&good);
    const StandInHostClock broken[] = {
        {nullptr, &counter, 1, 1},
        {ReadCounter, &counter, 0, 1},
        {ReadCounter, &counter, 1, 0},
    };
    for (const StandInHostClock& clock : broken)
    {
        StandInSetHostClock(&clock);
        EXPECT_EQ(mach_absolute_time(), 5u);
        EXPECT_EQ(Timebase().denom, 3u);
    }
    EXPECT_EQ(mach_timebase_info(nullptr), 4);  // KERN_INVALID_ARGUMENT
}

TEST_F(HostClockTest, ReadersSeeOneWholeClockWhileInstallsRace)
{
    // Clock A counts below 1000, clock B at or above 1000000; each has its own timebase.
    std::atomic<uint64_t> a{10};
    std::atomic<uint64_t> b{1000000};
    const StandInHostClock clockA{ReadCounter, &a, 125, 3};
    const StandInHostClock clockB{ReadCounter, &b, 1, 1};
    StandInSetHostClock(&clockA);

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> badReads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back(
            [&]
            {
                while (!done.load())
                {
                    uint64_t ticks = mach_absolute_time();
                    mach_timebase_info_data_t info;
                    mach_timebase_info(&info);
                    bool timebaseOk = (info.numer == 125 && info.denom == 3) ||
                                      (info.numer == 1 && info.denom == 1);
                    if (!(ticks == 10 || ticks == 1000000) || !timebaseOk)
                        badReads.fetch_add(1);
                    reads.fetch_add(1);
                }
            });
    // Bounded by reads, not time: installs go on until the readers have read often enough.
    int installs = 0;
    while (reads.load() < 30000 || installs < 1000)
        StandInSetHostClock(++installs % 2 == 0 ? &clockA : &clockB);
    done = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(badReads.load(), 0);
}
