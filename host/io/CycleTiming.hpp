// CycleTiming: the times of one IO cycle, from the device's latest zero time stamp and its
// nominal host ticks per frame. Cycle k of a device wakes at sample time N = N0 + k*B; its input
// starts at N - B - input safety offset and its output at N + B + output safety offset, so a
// loopback written at the output time is read back 2B + both offsets later. Pure arithmetic:
// real-time safe, any thread.
#pragma once
#include <CoreAudio/AudioServerPlugIn.h>

#include <cstdint>

namespace halhost
{

// The zero time stamp a device last reported through GetZeroTimeStamp, as the host keeps it.
struct ReportedZeroTimeStamp
{
    double SampleTime = 0.0;
    std::uint64_t HostTime = 0;
    std::uint64_t Seed = 0;
};

struct CycleModel
{
    std::uint32_t BufferFrames = 512;      // B
    std::uint32_t InputSafetyOffset = 0;   // frames behind "now" that input is safe
    std::uint32_t OutputSafetyOffset = 0;  // frames ahead of "now" that output is safe
    double HostTicksPerFrame = 20833.333333333332;
};

// Host ticks per frame at a nominal rate, as the platform derives it: (denom/numer*1e9)/rate.
double NominalTicksPerFrame(std::uint32_t numer, std::uint32_t denom, double sampleRate) noexcept;

// The host time of sample time `sampleTime` on the timeline of `zts`.
std::uint64_t HostTimeOfSample(const ReportedZeroTimeStamp& zts,
                               double sampleTime,
                               double ticksPerFrame) noexcept;

// The sample time at host time `hostTime` on the timeline of `zts`.
double SampleTimeAtHost(const ReportedZeroTimeStamp& zts,
                        std::uint64_t hostTime,
                        double ticksPerFrame) noexcept;

// The first cycle's "now": the first multiple of B at least one buffer after `nowSample`, so
// every device of one timeline started together shares one grid.
double FirstCycleSample(double nowSample, std::uint32_t bufferFrames) noexcept;

// Fills the cycle record for the cycle whose "now" is `currentSample`. Real-time safe.
void FillCycleInfo(const CycleModel& model,
                   const ReportedZeroTimeStamp& zts,
                   std::uint64_t cycleCounter,
                   double currentSample,
                   AudioServerPlugInIOCycleInfo& info) noexcept;

}  // namespace halhost
