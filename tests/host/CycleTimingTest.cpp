// Cycle times: input B + offset behind "now", output B + offset ahead, host times on the zero
// time stamp's timeline, and the grid every device of one timeline starts on.
#include <gtest/gtest.h>

#include "io/CycleTiming.hpp"

namespace halhost
{
namespace
{

TEST(CycleTimingTest, TicksPerFrameFollowTheTimebase)
{
    EXPECT_DOUBLE_EQ(NominalTicksPerFrame(1, 1, 48000.0), 1e9 / 48000.0);
    EXPECT_DOUBLE_EQ(NominalTicksPerFrame(125, 3, 48000.0), 500.0);
}

TEST(CycleTimingTest, InputAndOutputSitAroundNow)
{
    CycleModel model;
    model.Geometry = CycleGeometry{512, 7, 9};
    model.HostTicksPerFrame = 500.0;
    const ReportedZeroTimeStamp zts{16384.0, 1'000'000, 1};
    AudioServerPlugInIOCycleInfo info{};
    FillCycleInfo(model, zts, 3, 16384.0 + 1024.0, info);
    EXPECT_EQ(info.mIOCycleCounter, 3u);
    EXPECT_EQ(info.mNominalIOBufferFrameSize, 512u);
    EXPECT_EQ(info.mCurrentTime.mSampleTime, 17408.0);
    EXPECT_EQ(info.mInputTime.mSampleTime, 17408.0 - 512 - 7);
    EXPECT_EQ(info.mOutputTime.mSampleTime, 17408.0 + 512 + 9);
    EXPECT_EQ(info.mCurrentTime.mHostTime, 1'000'000u + 1024u * 500u);
    EXPECT_EQ(info.mInputTime.mHostTime, 1'000'000u + (1024u - 519u) * 500u);
    EXPECT_EQ(info.mOutputTime.mHostTime, 1'000'000u + (1024u + 521u) * 500u);
    for (const AudioTimeStamp* stamp : {&info.mCurrentTime, &info.mInputTime, &info.mOutputTime})
    {
        EXPECT_EQ(stamp->mFlags, kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid |
                                     kAudioTimeStampRateScalarValid);
        EXPECT_EQ(stamp->mRateScalar, 1.0);
    }
    EXPECT_EQ(info.mMainHostTicksPerFrame, 500.0);
    EXPECT_EQ(info.mDeviceHostTicksPerFrame, 500.0);
    // The loopback distance of the model, and the delay a report predicts from the geometry.
    EXPECT_EQ(info.mOutputTime.mSampleTime - info.mInputTime.mSampleTime, 2 * 512 + 7 + 9);
    EXPECT_EQ(LoopbackDelay(model.Geometry, model.Geometry), 2 * 512 + 7 + 9);
}

TEST(CycleTimingTest, SampleAndHostTimeConvertBothWays)
{
    const ReportedZeroTimeStamp zts{32768.0, 5'000'000'000, 1};
    const double tpf = 1e9 / 48000.0;
    for (double sample : {32768.0, 40000.0, 100000.5})
        EXPECT_NEAR(SampleTimeAtHost(zts, HostTimeOfSample(zts, sample, tpf), tpf), sample,
                    1.0 / tpf + 1e-9);
    EXPECT_EQ(HostTimeOfSample(zts, 0.0, 1e9), 0u);  // before the clock's origin
}

TEST(CycleTimingTest, TheFirstCycleIsOnTheGridAtLeastOneBufferAhead)
{
    struct Row
    {
        double now;
        double first;
    };
    const Row rows[] = {
        {0.0, 1024.0}, {1.0, 1024.0}, {511.9, 1024.0}, {512.0, 1536.0}, {1000.0, 1536.0}};
    for (const Row& row : rows)
        EXPECT_EQ(FirstCycleSample(row.now, 512), row.first) << row.now;
}

}  // namespace
}  // namespace halhost
