// bench/DriverBench.cpp
// The audio path through the driver's C interface, as the audio server calls it, against the
// plain work it stands for. One IO cycle of the microphone pair (each device asks for its zero
// time stamp, then runs the operations its WillDoIOOperation accepted: the Feed's write-mix
// (it declines process-mix, having no controls), the Microphone's read-input and process-input
// with its volume at one half)
// against memcpy of the same bytes (three moves of the cycle's frames: into a ring-sized store,
// out of it, and once more for the in-place volume pass), and against its floor: the same ring,
// volume and clock work with no kit around it. GetZeroTimeStamp against a bare read of the host
// clock it is made from.
#include <benchmark/benchmark.h>
#include <mach/mach_time.h>

#include <algorithm>
#include <aspl/Driver.hpp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "BenchDriver.hpp"
#include "RatioTable.hpp"
#include "loop/LoopClock.hpp"
#include "loop/LoopRing.hpp"

namespace
{

using quendrel::LoopRing;
using quendrel::bench::BenchDriver;
using quendrel::bench::kBenchClientID;
using quendrel::bench::OperationClient;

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

// The operations of one device's cycle, in the host's order, kept only where the device's
// WillDoIOOperation said yes when IO started (as hal-host does): the kit declines Cycle and the
// hidden devices decline their processing, so a fixed list would measure the wrong calls.
struct CyclePlan
{
    AudioObjectID Device = 0;
    AudioObjectID Stream = 0;
    bool Cycle = false;
    std::vector<UInt32> Operations;  // stream operations, in order
};

bool WillDo(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client, UInt32 op)
{
    Boolean will = false;
    Boolean inPlace = false;
    return (*driver)->WillDoIOOperation(driver, device, client, op, &will, &inPlace) == 0 && will;
}

CyclePlan PlanCycle(AudioServerPlugInDriverRef driver, AudioObjectID device, AudioObjectID stream)
{
    CyclePlan plan;
    plan.Device = device;
    plan.Stream = stream;
    plan.Cycle = WillDo(driver, device, 0, kAudioServerPlugInIOOperationCycle);
    for (UInt32 op :
         {kAudioServerPlugInIOOperationReadInput, kAudioServerPlugInIOOperationConvertInput,
          kAudioServerPlugInIOOperationProcessInput, kAudioServerPlugInIOOperationProcessOutput,
          kAudioServerPlugInIOOperationMixOutput, kAudioServerPlugInIOOperationProcessMix,
          kAudioServerPlugInIOOperationConvertMix, kAudioServerPlugInIOOperationWriteMix})
    {
        if (WillDo(driver, device, OperationClient(op), op))
            plan.Operations.push_back(op);
    }
    return plan;
}

// One device's cycle: its zero time stamp, then each planned operation bracketed.
void RunCycle(AudioServerPlugInDriverRef driver,
              const CyclePlan& plan,
              UInt32 frames,
              const AudioServerPlugInIOCycleInfo& info,
              void* buffer)
{
    Float64 sampleTime = 0;
    UInt64 hostTime = 0;
    UInt64 seed = 0;
    (*driver)->GetZeroTimeStamp(driver, plan.Device, 0, &sampleTime, &hostTime, &seed);
    const UInt32 cycle = kAudioServerPlugInIOOperationCycle;
    if (plan.Cycle)
        (*driver)->BeginIOOperation(driver, plan.Device, 0, cycle, frames, &info);
    for (UInt32 op : plan.Operations)
    {
        const UInt32 client = OperationClient(op);
        (*driver)->BeginIOOperation(driver, plan.Device, client, op, frames, &info);
        (*driver)->DoIOOperation(driver, plan.Device, plan.Stream, client, op, frames, &info,
                                 buffer, nullptr);
        (*driver)->EndIOOperation(driver, plan.Device, client, op, frames, &info);
    }
    if (plan.Cycle)
        (*driver)->EndIOOperation(driver, plan.Device, 0, cycle, frames, &info);
}

// `feedProcesses`: also run the Feed's process-mix, which it declines (the kit runs an operation
// it is given whatever WillDoIOOperation said): the cycle as it was before the hidden devices
// declined their processing, for the saving's ratio in the same run.
void IoCycle(benchmark::State& state, bool feedProcesses)
{
    const auto frames = static_cast<UInt32>(state.range(0));
    BenchDriver bench(PublishedDevices());
    const aspl::Device& feed = *bench.Loop().MicrophoneFeed;
    const aspl::Device& mic = *bench.Loop().Microphone;
    bench.SetScalarVolume(BenchDriver::InputVolume(mic), 0.5f);
    bench.StartIO(feed.GetID());
    bench.StartIO(mic.GetID());

    AudioServerPlugInDriverRef driver = bench.Ref();
    CyclePlan feedPlan = PlanCycle(driver, feed.GetID(), BenchDriver::OutputStream(feed));
    if (feedProcesses)
        feedPlan.Operations.insert(feedPlan.Operations.begin(),
                                   kAudioServerPlugInIOOperationProcessMix);
    const CyclePlan micPlan = PlanCycle(driver, mic.GetID(), BenchDriver::InputStream(mic));
    std::vector<float> mix = MixOf(frames);
    std::vector<float> input(mix.size());
    AudioServerPlugInIOCycleInfo info{};
    info.mNominalIOBufferFrameSize = frames;
    std::uint64_t counter = 1;
    double sample = 0;
    for (auto _ : state)
    {
        FillCycle(info, counter++, sample);
        RunCycle(driver, feedPlan, frames, info, mix.data());
        RunCycle(driver, micPlan, frames, info, input.data());
        benchmark::DoNotOptimize(input.data());
        benchmark::ClobberMemory();
        sample += frames;
    }
    // The audio must have gone through: half the played level (quantised volume aside).
    if (input[1] == 0.0f && mix[1] != 0.0f)
        state.SkipWithError("the microphone read silence");
    state.SetBytesProcessed(state.iterations() * frames * 8 * 3);
}

void BM_IoCycle(benchmark::State& state)
{
    IoCycle(state, false);
}

void BM_IoCycleFeedProcessing(benchmark::State& state)
{
    IoCycle(state, true);
}

// The floor of that cycle: the same ring copies, the kit's volume loop and the clock arithmetic
// of both zero time stamps, with no kit around them. The cycle over this is what the kit costs.
void BM_IoCycleFloor(benchmark::State& state)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    LoopRing ring;
    const quendrel::LoopClock clock = quendrel::MakeLoopClock(mach_absolute_time(), 20833.33);
    std::vector<float> mix = MixOf(frames);
    std::vector<float> input(mix.size());
    const float volume = 0.5f;
    std::int64_t t = 0;
    for (auto _ : state)
    {
        quendrel::ZeroTimeStamp feedStamp = quendrel::ZeroTimeStampAt(clock, mach_absolute_time());
        benchmark::DoNotOptimize(feedStamp);
        ring.WriteAt(t, frames, mix.data());
        quendrel::ZeroTimeStamp micStamp = quendrel::ZeroTimeStampAt(clock, mach_absolute_time());
        benchmark::DoNotOptimize(micStamp);
        ring.ReadAt(t, frames, input.data());
        for (float& sample : input)
            sample = std::max(std::min(sample * volume, 1.0f), -1.0f);
        benchmark::DoNotOptimize(input.data());
        benchmark::ClobberMemory();
        t += frames;
    }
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
BENCHMARK(BM_IoCycleFeedProcessing)->Arg(512);
BENCHMARK(BM_IoCycleMemcpy)->Arg(512);
BENCHMARK(BM_IoCycleFloor)->Arg(512);
BENCHMARK(BM_ZeroTimeStamp);
BENCHMARK(BM_HostClockRead);

QUENDREL_RATIO("IO cycle 512 frames / memcpy", "BM_IoCycleMemcpy/512", "BM_IoCycle/512", 3.0);
QUENDREL_RATIO("IO cycle floor (no kit) / memcpy", "BM_IoCycleMemcpy/512", "BM_IoCycleFloor/512");
QUENDREL_RATIO("IO cycle / its floor (the kit's cost)", "BM_IoCycleFloor/512", "BM_IoCycle/512");
QUENDREL_RATIO("IO cycle, Feed's declined process-mix run anyway / IO cycle",
               "BM_IoCycle/512",
               "BM_IoCycleFeedProcessing/512");
QUENDREL_RATIO("GetZeroTimeStamp / host clock read", "BM_HostClockRead", "BM_ZeroTimeStamp", 3.0);

}  // namespace
