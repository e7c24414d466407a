/*
 * Maps between sample time and host time along a straight line through one zero time stamp, and
 * builds a cycle's three time stamps from it. FillCycleInfo works out the sample times and
 * FillTimeStamp gives each its host time through HostTimeOfSample. Nothing is kept between calls.
 */
#include "io/CycleTiming.hpp"

#include <cmath>
#include <cstring>

namespace halhost
{
namespace
{

void FillTimeStamp(const ReportedZeroTimeStamp& zts,
                   double sampleTime,
                   double ticksPerFrame,
                   AudioTimeStamp& stamp) noexcept
{
    // Fields whose valid flag is not set below stay zero.
    std::memset(&stamp, 0, sizeof stamp);
    stamp.mSampleTime = sampleTime;
    stamp.mHostTime = HostTimeOfSample(zts, sampleTime, ticksPerFrame);
    stamp.mRateScalar = 1.0;
    stamp.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid |
                   kAudioTimeStampRateScalarValid;
}

}  // namespace

double NominalTicksPerFrame(std::uint32_t numer, std::uint32_t denom, double sampleRate) noexcept
{
    // At 1/1 and 48000 this is 20833.33 ticks a frame; at 125/3 it is 24,000,000 / 48000 = 500.
    return (static_cast<double>(denom) / numer * 1e9) / sampleRate;
}

std::uint64_t HostTimeOfSample(const ReportedZeroTimeStamp& zts,
                               double sampleTime,
                               double ticksPerFrame) noexcept
{
    const double offset = (sampleTime - zts.SampleTime) * ticksPerFrame;
    const double host = static_cast<double>(zts.HostTime) + offset;
    if (host <= 0.0)
        return 0;
    // Beyond what llround holds (or not a number): the latest host time, never a wrapped one.
    if (!(host < kLatestHostTime))
        return static_cast<std::uint64_t>(kLatestHostTime);
    return static_cast<std::uint64_t>(std::llround(host));
}

double SampleTimeAtHost(const ReportedZeroTimeStamp& zts,
                        std::uint64_t hostTime,
                        double ticksPerFrame) noexcept
{
    // Each side becomes a double first: an unsigned difference would wrap for a host time before
    // the stamp.
    const double delta = static_cast<double>(hostTime) - static_cast<double>(zts.HostTime);
    return zts.SampleTime + delta / ticksPerFrame;
}

std::int64_t LoopbackDelay(const CycleGeometry& output, const CycleGeometry& input) noexcept
{
    return static_cast<std::int64_t>(output.BufferFrames) + output.OutputOffset() +
           input.BufferFrames + input.InputOffset();
}

double FirstCycleSample(double nowSample, std::uint32_t bufferFrames) noexcept
{
    const double b = bufferFrames;
    // For B = 512, now 1000 gives (1 + 1) * 512 + 512 = 1536; now exactly 1024 gives 2048, a whole
    // extra buffer.
    return (std::floor(nowSample / b) + 1.0) * b + b;
}

void FillCycleInfo(const CycleModel& model,
                   const ReportedZeroTimeStamp& zts,
                   std::uint64_t cycleCounter,
                   double currentSample,
                   AudioServerPlugInIOCycleInfo& info) noexcept
{
    std::memset(&info, 0, sizeof info);
    const CycleGeometry& geometry = model.Geometry;
    const double b = geometry.BufferFrames;
    info.mIOCycleCounter = cycleCounter;
    info.mNominalIOBufferFrameSize = geometry.BufferFrames;
    FillTimeStamp(zts, currentSample, model.HostTicksPerFrame, info.mCurrentTime);
    // With N = 1536, B = 512 and both offsets 64, input starts at 960 and output at 2112, which is
    // 1152 = 2B + 128 apart.
    FillTimeStamp(zts, currentSample - b - geometry.InputOffset(), model.HostTicksPerFrame,
                  info.mInputTime);
    FillTimeStamp(zts, currentSample + b + geometry.OutputOffset(), model.HostTicksPerFrame,
                  info.mOutputTime);
    info.mMainHostTicksPerFrame = model.HostTicksPerFrame;
    info.mDeviceHostTicksPerFrame = model.HostTicksPerFrame;
}

}  // namespace halhost
