// ClockModel: each 'clok' algorithm follows a device off its nominal rate (raw at once, the
// moving average once its window is full, the IIR filter as it settles), keeps its anchor on
// the device's line, and a new seed that comes with a jump is a new timeline, not a finding.
#include <gtest/gtest.h>

#include <cmath>

#include "io/ClockModel.hpp"

namespace
{

using halhost::ClockAlgorithm;
using halhost::ClockModel;
using halhost::ReportedZeroTimeStamp;

constexpr std::uint32_t kPeriod = 1024;
constexpr double kNominal = 20000.0;  // ticks per frame
constexpr std::uint64_t kStart = 1'000'000'000;

// The k-th stamp of a device running `ppm` off nominal.
ReportedZeroTimeStamp Stamp(std::uint64_t k, double ppm, std::uint64_t seed = 1)
{
    const double ticks = kNominal / (1.0 + ppm / 1e6);
    return {static_cast<double>(k * kPeriod),
            kStart + static_cast<std::uint64_t>(std::llround(k * kPeriod * ticks)), seed};
}

struct AlgorithmCase
{
    ClockAlgorithm Algorithm;
    int Stamps;        // stamps fed
    double Tolerance;  // ppm
};

class ClockModelFollows : public testing::TestWithParam<AlgorithmCase>
{
};

TEST_P(ClockModelFollows, ADeviceOffItsNominalRate)
{
    ClockModel model(GetParam().Algorithm, kPeriod, kNominal);
    model.Start(Stamp(0, 300.0));
    for (int k = 1; k <= GetParam().Stamps; ++k)
    {
        const auto outcome = model.Observe(Stamp(k, 300.0));
        EXPECT_TRUE(outcome.NewStamp);
        EXPECT_FALSE(outcome.Broke) << "stamp " << k;
        EXPECT_FALSE(outcome.Resynced);
        // The same stamp again (asked every cycle within a period) changes nothing.
        EXPECT_FALSE(model.Observe(Stamp(k, 300.0)).NewStamp);
    }
    EXPECT_NEAR(model.PpmOffNominal(), 300.0, GetParam().Tolerance);
    // The anchor lies on the device's line.
    const ReportedZeroTimeStamp last = Stamp(GetParam().Stamps, 300.0);
    EXPECT_EQ(model.Anchor().SampleTime, last.SampleTime);
    EXPECT_NEAR(static_cast<double>(model.Anchor().HostTime), static_cast<double>(last.HostTime),
                2.0);
}

INSTANTIATE_TEST_SUITE_P(Algorithms,
                         ClockModelFollows,
                         testing::Values(AlgorithmCase{ClockAlgorithm::Raw, 2, 0.1},
                                         AlgorithmCase{ClockAlgorithm::MovingAverage, 12, 0.1},
                                         AlgorithmCase{ClockAlgorithm::SimpleIIR, 200, 0.1}));

TEST(ClockModel, TheIirFilterSmoothsWhereRawFollowsEachStamp)
{
    ClockModel raw(ClockAlgorithm::Raw, kPeriod, kNominal);
    ClockModel iir(ClockAlgorithm::SimpleIIR, kPeriod, kNominal);
    raw.Start(Stamp(0, 300.0));
    iir.Start(Stamp(0, 300.0));
    raw.Observe(Stamp(1, 300.0));
    iir.Observe(Stamp(1, 300.0));
    EXPECT_NEAR(raw.PpmOffNominal(), 300.0, 0.1);
    // One eighth of the way there.
    EXPECT_NEAR(iir.PpmOffNominal(), 300.0 / 8.0, 1.0);
}

TEST(ClockModel, UnknownOrMissingAlgorithmsAreTheDefault)
{
    EXPECT_EQ(halhost::ClockAlgorithmOf(0), ClockAlgorithm::SimpleIIR);
    EXPECT_EQ(halhost::ClockAlgorithmOf(0x78787878), ClockAlgorithm::SimpleIIR);
    EXPECT_EQ(halhost::ClockAlgorithmOf(kAudioDeviceClockAlgorithmRaw), ClockAlgorithm::Raw);
    EXPECT_EQ(halhost::ClockAlgorithmOf(kAudioDeviceClockAlgorithm12PtMovingWindowAverage),
              ClockAlgorithm::MovingAverage);
}

TEST(ClockModel, ASeedWithAJumpIsANewTimelineAndWithoutOneAFinding)
{
    ClockModel model(ClockAlgorithm::SimpleIIR, kPeriod, kNominal);
    model.Start(Stamp(0, 0.0));
    model.Observe(Stamp(1, 0.0));
    // Seed 2 with the timeline back at 0: a new timeline.
    ReportedZeroTimeStamp reset = Stamp(0, 0.0, 2);
    reset.HostTime = Stamp(2, 0.0).HostTime;
    const auto jumped = model.Observe(reset);
    EXPECT_TRUE(jumped.NewTimeline);
    EXPECT_FALSE(jumped.Broke);
    ASSERT_TRUE(jumped.Resynced);
    EXPECT_EQ(*jumped.Resynced, halhost::ResyncCause::SeedChange);

    ClockModel same(ClockAlgorithm::SimpleIIR, kPeriod, kNominal);
    same.Start(Stamp(0, 0.0));
    const auto unchanged = same.Observe(Stamp(1, 0.0, 2));
    EXPECT_FALSE(unchanged.NewTimeline);
    ASSERT_TRUE(unchanged.Broke);
    EXPECT_EQ(unchanged.Broke->What, halhost::Rule::StampSeedNoJump);
}

// After a sleep the stamps jump with host time: whole periods, as many as host time moved.
TEST(ClockModel, StampsThatFollowHostTimeOverASleepBreakNoRule)
{
    ClockModel model(ClockAlgorithm::SimpleIIR, kPeriod, kNominal);
    model.Start(Stamp(0, 0.0));
    model.Observe(Stamp(1, 0.0));
    EXPECT_FALSE(model.Observe(Stamp(5000, 0.0)).Broke);
    // A device that counts periods instead: one period on after the same sleep.
    ReportedZeroTimeStamp counted = Stamp(5001, 0.0);
    counted.HostTime = Stamp(9000, 0.0).HostTime;
    const auto outcome = model.Observe(counted);
    ASSERT_TRUE(outcome.Broke);
    EXPECT_EQ(outcome.Broke->What, halhost::Rule::StampSpacing);
}

}  // namespace

namespace
{

// How far (in periods) host time is past stamp k's when the device is asked.
std::uint64_t At(std::uint64_t k, double periodsLater)
{
    return static_cast<std::uint64_t>(static_cast<double>(Stamp(k, 0.0).HostTime) +
                                      periodsLater * kPeriod * kNominal);
}

// The sample pattern after a sleep: stamps on the timeline, far behind host time, one period a
// call; each call comes a fraction of a period after the one before. A warning once, followed
// (no resync); a device whose stamps stay as far behind follows another clock: an error.
TEST(ClockModel, StampsBehindThatCatchUpAreStaleAndOnesThatStayBehindAreOffTheHostClock)
{
    struct Case
    {
        double Advance;  // host time between two calls, in periods
        halhost::Rule Expected;
    };
    for (const Case c :
         {Case{0.125, halhost::Rule::StampStale}, Case{1.0, halhost::Rule::StampHostClock}})
    {
        ClockModel model(ClockAlgorithm::SimpleIIR, kPeriod, kNominal);
        model.Start(Stamp(0, 0.0));
        model.Observe(Stamp(1, 0.0), At(1, 0.1));
        // A sleep of 100 periods between the calls.
        double now = 101.0;
        int found = 0;
        for (std::uint64_t k = 2; k < 40; ++k, now += c.Advance)
        {
            const auto outcome = model.Observe(Stamp(k, 0.0), At(0, now));
            EXPECT_FALSE(outcome.Resynced) << k;
            if (outcome.Broke)
            {
                ++found;
                EXPECT_EQ(outcome.Broke->What, c.Expected) << k;
            }
        }
        EXPECT_EQ(found, 1) << c.Advance;
    }
}

TEST(ClockModel, OffGridStampsAreAWarningOnceATimelineAndFollowed)
{
    ClockModel model(ClockAlgorithm::SimpleIIR, kPeriod, kNominal);
    auto off = [](std::uint64_t k)
    {
        ReportedZeroTimeStamp stamp = Stamp(k, 0.0);
        stamp.SampleTime += kPeriod / 2;
        return stamp;
    };
    model.Start(off(0));
    int found = 0;
    for (std::uint64_t k = 1; k < 10; ++k)
    {
        const auto outcome = model.Observe(off(k), At(k, 0.1));
        EXPECT_FALSE(outcome.Resynced);
        if (outcome.Broke)
        {
            ++found;
            EXPECT_EQ(outcome.Broke->What, halhost::Rule::StampOffGrid);
        }
    }
    EXPECT_EQ(found, 1);
}

// The rate from a timeline's first stamp to its last: the same verdict after 3 stamps as after
// 300, none for a clock that says it is not stable, none within the bound.
TEST(ClockModel, TheRateVerdictComesFromTheFirstAndLastStampsOfATimeline)
{
    struct Case
    {
        double Ppm;
        std::uint64_t Stamps;
        bool Stable;
        bool Found;
    };
    for (const Case c : {Case{-9900.0, 3, true, true}, Case{-9900.0, 300, true, true},
                         Case{-9900.0, 300, false, false}, Case{500.0, 300, true, false},
                         Case{1500.0, 3, true, true}})
    {
        ClockModel model(ClockAlgorithm::SimpleIIR, kPeriod, kNominal);
        model.JudgeRate(c.Stable);
        model.Start(Stamp(0, c.Ppm));
        for (std::uint64_t k = 1; k < c.Stamps; ++k)
            EXPECT_FALSE(model.Observe(Stamp(k, c.Ppm)).Broke) << k;
        const auto verdict = model.FinishTimeline();
        ASSERT_EQ(verdict.has_value(), c.Found) << c.Ppm << " " << c.Stamps;
        if (verdict)
        {
            EXPECT_EQ(verdict->What, halhost::Rule::StampRate);
            EXPECT_NEAR(verdict->Sample, c.Ppm, 1.0);
        }
        EXPECT_FALSE(model.FinishTimeline()) << "once a timeline";
    }
}

// Host times before the host's clock began, or more than a period ahead of now.
TEST(ClockModel, HostTimesOffTheHostsClockAreFound)
{
    ClockModel early(ClockAlgorithm::SimpleIIR, kPeriod, kNominal);
    early.SetEarliestHostTime(Stamp(100, 0.0).HostTime);
    early.Start(Stamp(0, 0.0));
    const auto before = early.Observe(Stamp(1, 0.0), At(1, 0.1));
    ASSERT_TRUE(before.Broke);
    EXPECT_EQ(before.Broke->What, halhost::Rule::StampHostClock);

    ClockModel ahead(ClockAlgorithm::SimpleIIR, kPeriod, kNominal);
    ahead.Start(Stamp(0, 0.0));
    const auto future = ahead.Observe(Stamp(1, 0.0), At(1, -1.5));
    ASSERT_TRUE(future.Broke);
    EXPECT_EQ(future.Broke->What, halhost::Rule::StampHostClock);
    EXPECT_FALSE(ahead.Observe(Stamp(2, 0.0), At(2, 0.1)).Broke);
}

}  // namespace
