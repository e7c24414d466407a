// bench/DriverBench.cpp
// The audio path through the driver's C interface, as the audio server calls it, against the
// plain work it stands for. One IO cycle of the microphone pair (the Feed's write-mix, the
// Microphone's read-input and process-input with its volume at one half, each device asking
// for its zero time stamp and bracketing its cycle) against memcpy of the same bytes: three
// moves of the cycle's frames (into a ring-sized store, out of it, and once more for the
// in-place volume pass). GetZeroTimeStamp against a bare read of the host clock it is made from.
#include <benchmark/benchmark.h>
#include <mach/mach_time.h>

#include <aspl/Driver.hpp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "BenchDriver.hpp"
#include "RatioTable.hpp"
#include "loop/LoopRing.hpp"

namespace
{

using quendrel::LoopRing;
using quendrel::bench::BenchDriver;
using quendrel::bench::kBenchClientID;

quendrel::LoopOptions PublishedDevices()
{
    quendrel::LoopOptions options;
    options.Probe = quendrel::bench::AlwaysPresent();
    options.PollSeconds = 0;  // no watcher thread competing with the measurement
    return options;
}

std::vector<float> MixOf(std::uint32_t frames)
{
    std::vector<float> mix(static_cast<std::size_t>(frames) * LoopRing::Channels);
    for (std::size_t i = 0; i < mix.size(); ++i)
        mix[i] = static_cast<float>(i % 977) / 977.0f - 0.5f;
    return mix;
}

// The cycle's times as the host fills them: input and output at the same sample time, so the
// read finds what the write just stored.
void FillCycle(AudioServerPlugInIOCycleInfo& info, std::uint64_t counter, double sample)
{
    info.mIOCycleCounter = counter;
    info.mCurrentTime.mSampleTime = sample;
    info.mInputTime.mSampleTime = sample;
    info.mOutputTime.mSampleTime = sample;
    info.mInputTime.mFlags = info.mOutputTime.mFlags = info.mCurrentTime.mFlags = 7;
    info.mInputTime.mRateScalar = info.mOutputTime.mRateScalar = 1.0;
}

void RunOperation(AudioServerPlugInDriverRef driver,
                  AudioObjectID device,
                  AudioObjectID stream,
                  UInt32 operation,
                  UInt32 frames,
                  const AudioServerPlugInIOCycleInfo& info,
                  void* buffer)
{
    (*driver)->BeginIOOperation(driver, device, kBenchClientID, operation, frames, &info);
    (*driver)->DoIOOperation(driver, device, stream, kBenchClientID, operation, frames, &info,
                             buffer, nullptr);
    (*driver)->EndIOOperation(driver, device, kBenchClientID, operation, frames, &info);
}

void Cycle(AudioServerPlugInDriverRef driver,
           AudioObjectID device,
           UInt32 operation,
           UInt32 frames,
           const AudioServerPlugInIOCycleInfo& info,
           bool begin)
{
    if (begin)
        (*driver)->BeginIOOperation(driver, device, kBenchClientID, operation, frames, &info);
    else
        (*driver)->EndIOOperation(driver, device, kBenchClientID, operation, frames, &info);
}

void BM_IoCycle(benchmark::State& state)
{
    const auto frames = static_cast<UInt32>(state.range(0));
    BenchDriver bench(PublishedDevices());
    const aspl::Device& feed = *bench.Loop().MicrophoneFeed;
    const aspl::Device& mic = *bench.Loop().Microphone;
    const AudioObjectID feedID = feed.GetID();
    const AudioObjectID micID = mic.GetID();
    const AudioObjectID feedStream = BenchDriver::OutputStream(feed);
    const AudioObjectID micStream = BenchDriver::InputStream(mic);
    bench.SetScalarVolume(BenchDriver::InputVolume(mic), 0.5f);
    bench.StartIO(feedID);
    bench.StartIO(micID);

    AudioServerPlugInDriverRef driver = bench.Ref();
    std::vector<float> mix = MixOf(frames);
    std::vector<float> input(mix.size());
    AudioServerPlugInIOCycleInfo info{};
    info.mNominalIOBufferFrameSize = frames;
    Float64 sampleTime = 0;
    UInt64 hostTime = 0;
    UInt64 seed = 0;
    std::uint64_t counter = 1;
    double sample = 0;
    for (auto _ : state)
    {
        FillCycle(info, counter++, sample);
        (*driver)->GetZeroTimeStamp(driver, feedID, kBenchClientID, &sampleTime, &hostTime, &seed);
        Cycle(driver, feedID, kAudioServerPlugInIOOperationCycle, frames, info, true);
        RunOperation(driver, feedID, feedStream, kAudioServerPlugInIOOperationWriteMix, frames,
                     info, mix.data());
        Cycle(driver, feedID, kAudioServerPlugInIOOperationCycle, frames, info, false);

        (*driver)->GetZeroTimeStamp(driver, micID, kBenchClientID, &sampleTime, &hostTime, &seed);
        Cycle(driver, micID, kAudioServerPlugInIOOperationCycle, frames, info, true);
        RunOperation(driver, micID, micStream, kAudioServerPlugInIOOperationReadInput, frames, info,
                     input.data());
        RunOperation(driver, micID, micStream, kAudioServerPlugInIOOperationProcessInput, frames,
                     info, input.data());
        Cycle(driver, micID, kAudioServerPlugInIOOperationCycle, frames, info, false);
        benchmark::DoNotOptimize(input.data());
        benchmark::ClobberMemory();
        sample += frames;
    }
    // The audio must have gone through: half the played level (quantised volume aside).
    if (input[1] == 0.0f && mix[1] != 0.0f)
        state.SkipWithError("the microphone read silence");
    state.SetBytesProcessed(state.iterations() * frames * 8 * 3);
}

// The same bytes moved by memcpy: into a ring-sized store, out of it, and once more.
void BM_IoCycleMemcpy(benchmark::State& state)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    std::unique_ptr<float[]> store(new float[LoopRing::RingFrames * LoopRing::Channels]());
    const std::vector<float> mix = MixOf(frames);
    std::vector<float> input(mix.size());
    std::vector<float> processed(mix.size());
    const std::size_t bytes = mix.size() * sizeof(float);
    std::int64_t t = 0;
    for (auto _ : state)
    {
        float* slot = &store[LoopRing::SlotOf(t) * LoopRing::Channels];
        std::memcpy(slot, mix.data(), bytes);
        benchmark::ClobberMemory();
        std::memcpy(input.data(), slot, bytes);
        benchmark::ClobberMemory();
        std::memcpy(processed.data(), input.data(), bytes);
        benchmark::DoNotOptimize(processed.data());
        benchmark::ClobberMemory();
        t += frames;
    }
    state.SetBytesProcessed(state.iterations() * frames * 8 * 3);
}

void BM_ZeroTimeStamp(benchmark::State& state)
{
    BenchDriver bench(PublishedDevices());
    const AudioObjectID micID = bench.Loop().Microphone->GetID();
    bench.StartIO(micID);
    AudioServerPlugInDriverRef driver = bench.Ref();
    Float64 sampleTime = 0;
    UInt64 hostTime = 0;
    UInt64 seed = 0;
    for (auto _ : state)
    {
        (*driver)->GetZeroTimeStamp(driver, micID, kBenchClientID, &sampleTime, &hostTime, &seed);
        benchmark::DoNotOptimize(sampleTime);
        benchmark::DoNotOptimize(hostTime);
    }
    if (seed != 1)
        state.SkipWithError("no zero time stamp");
}

void BM_HostClockRead(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::uint64_t now = mach_absolute_time();
        benchmark::DoNotOptimize(now);
    }
}

BENCHMARK(BM_IoCycle)->Arg(512);
BENCHMARK(BM_IoCycleMemcpy)->Arg(512);
BENCHMARK(BM_ZeroTimeStamp);
BENCHMARK(BM_HostClockRead);

QUENDREL_RATIO("IO cycle 512 frames / memcpy", "BM_IoCycleMemcpy/512", "BM_IoCycle/512", 3.0);
QUENDREL_RATIO("GetZeroTimeStamp / host clock read", "BM_HostClockRead", "BM_ZeroTimeStamp", 3.0);

}  // namespace
