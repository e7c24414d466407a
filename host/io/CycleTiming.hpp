// CycleTiming: the times of one IO cycle, from the device's latest zero time stamp and its
// nominal host ticks per frame. Cycle k of a device wakes at sample time N = N0 + k*B; its input
// starts at N - B - input safety offset and its output at N + B + output safety offset, so a
// loopback written at the output time is read back 2B + both offsets later. Pure arithmetic:
// real-time safe, any thread.
#pragma once
#include <CoreAudio/AudioServerPlugIn.h>

#include <cstdint>
#include <optional>

namespace halhost
{

// The zero time stamp a device last reported through GetZeroTimeStamp, as the host keeps it.
struct ReportedZeroTimeStamp
{
    double SampleTime = 0.0;
    std::uint64_t HostTime = 0;
    std::uint64_t Seed = 0;
};

// The shape of every IO cycle, carried as one record from the command line through the
// devices' IO to the report: B frames a cycle and the safety offsets. An offset left empty
// is the device's own ('saft'); a device's IO fills it in (WithDeviceOffsets).
struct CycleGeometry
{
    std::uint32_t BufferFrames = 512;           // B
    std::optional<std::uint32_t> InputSafety;   // frames behind "now" that input is safe
    std::optional<std::uint32_t> OutputSafety;  // frames ahead of "now" that output is safe

    // This geometry with a device's own offsets where none was asked for.
    CycleGeometry WithDeviceOffsets(std::uint32_t input, std::uint32_t output) const
    {
        return {BufferFrames, InputSafety.value_or(input), OutputSafety.value_or(output)};
    }
    // The offsets in frames (0 where none is set).
    std::uint32_t InputOffset() const noexcept { return InputSafety.value_or(0); }
    std::uint32_t OutputOffset() const noexcept { return OutputSafety.value_or(0); }
};

// Frames from a frame played into a device of geometry `output` to the same frame recorded
// from a device of geometry `input` through a loopback, both on one cycle grid: each side's B
// and its offset (2B + both offsets when the Bs are equal).
std::int64_t LoopbackDelay(const CycleGeometry& output, const CycleGeometry& input) noexcept;

// One device's cycles: its geometry (offsets filled in) and its host ticks per frame.
struct CycleModel
{
    CycleGeometry Geometry{512, 0, 0};
    double HostTicksPerFrame = 20833.333333333332;
};

// Host ticks per frame at a nominal rate, as the platform derives it: (denom/numer*1e9)/rate.
double NominalTicksPerFrame(std::uint32_t numer, std::uint32_t denom, double sampleRate) noexcept;

// The latest host time the arithmetic gives (2^63): a later one, or a NaN, comes out as this.
constexpr double kLatestHostTime = 9223372036854775808.0;

// The host time of sample time `sampleTime` on the timeline of `zts`; 0 for one before the
// origin, kLatestHostTime for one beyond it.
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
