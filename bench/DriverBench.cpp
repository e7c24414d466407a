// bench/DriverBench.cpp
// The audio path through the driver's C interface, as the audio server calls it, against the
// plain work it stands for. One IO cycle of the microphone pair, run by hal-host's DeviceIo
// (each device asks for its zero time stamp, then runs the operations its WillDoIOOperation
// accepted: the Feed's write-mix (it declines process-mix, having no controls), the
// Microphone's read-input and process-input with its volume at one half)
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
#include "io/DeviceIo.hpp"
#include "io/PlaySource.hpp"
#include "io/RecordSink.hpp"
#include "loop/LoopClock.hpp"
#include "loop/LoopRing.hpp"

namespace
{

using quendrel::LoopRing;
using quendrel::bench::BenchDriver;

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

// The benchmark's client of the pair, played on the Feed: the same cycle of frames again and
// again. Without the host's own work nothing else writes the IO buffer (the Feed declines
// process-mix), so it is filled on the first cycle only and the frames reach write-mix with no
// copy of the client's, as when the buffer was handed to the driver directly.
class RepeatedCycle final : public halhost::PlaySource
{
public:
    explicit RepeatedCycle(std::vector<float> frames)
        : PlaySource(halhost::StereoAudio{}), frames_(std::move(frames))
    {
    }
    void Fill(std::int64_t, std::uint32_t, std::uint32_t, float* out) const noexcept override
    {
        if (filled_ != out)
            std::copy(frames_.begin(), frames_.end(), out);
        filled_ = out;
    }
    const std::vector<float>& Frames() const { return frames_; }

private:
    std::vector<float> frames_;
    mutable float* filled_ = nullptr;
};

// The client recording from the Microphone: keeps one sample of each cycle, so the benchmark can
// tell that the audio went through, and copies nothing.
class SampleKept final : public halhost::RecordSink
{
public:
    void Store(std::int64_t, std::uint32_t, std::uint32_t, const float* in) noexcept override
    {
        Kept = in[1];
    }
    float Kept = 0.0f;
};

// One IO cycle of the pair as hal-host runs it (DeviceIo: each device's zero time stamp, then
// the operations its WillDoIOOperation accepted when IO started, in the host's order, for the
// host's client IDs), without the host's own work around the driver calls. The Microphone's
// input is placed at the Feed's output sample time, so the read finds what the write just
// stored. `feedProcesses`: also run the Feed's process-mix, which it declines (the kit runs an
// operation it is given whatever WillDoIOOperation said): the cycle as it was before the hidden
// devices declined their processing, for the saving's ratio in the same run.
void IoCycle(benchmark::State& state, bool feedProcesses)
{
    const auto frames = static_cast<UInt32>(state.range(0));
    BenchDriver bench(PublishedDevices());
    const aspl::Device& feed = *bench.Loop().MicrophoneFeed;
    const aspl::Device& mic = *bench.Loop().Microphone;
    bench.SetScalarVolume(BenchDriver::InputVolume(mic), 0.5f);
    auto played = std::make_shared<RepeatedCycle>(MixOf(frames));
    auto recorded = std::make_shared<SampleKept>();
    const std::unique_ptr<halhost::DeviceIo> feedIo =
        bench.StartIo(feed.GetID(), frames, played, nullptr);
    const std::unique_ptr<halhost::DeviceIo> micIo =
        bench.StartIo(mic.GetID(), frames, nullptr, recorded);
    // The benchmark counts its own cycles: the run's length is never reached.
    constexpr std::uint64_t kUnbounded = std::uint64_t{1} << 50;
    feedIo->PrimeAt(0.0, kUnbounded);
    micIo->PrimeAt(0.0, kUnbounded);
    micIo->PrimeAt(feedIo->FirstOutputSample() - micIo->FirstInputSample(), kUnbounded);

    // The declined operation DeviceIo does not run, called here as the host would bracket it,
    // for the host's client ID like the other mix operations, on a buffer of its own.
    AudioServerPlugInDriverRef driver = bench.Ref();
    const AudioObjectID feedStream = feedIo->Device().Output.Streams.at(0);
    const UInt32 processMix = kAudioServerPlugInIOOperationProcessMix;
    const UInt32 host = kAudioServerPlugInHostClientID;
    std::vector<float> processed = played->Frames();
    AudioServerPlugInIOCycleInfo info{};
    info.mNominalIOBufferFrameSize = frames;
    for (auto _ : state)
    {
        if (feedProcesses)
        {
            ++info.mIOCycleCounter;
            (*driver)->BeginIOOperation(driver, feed.GetID(), host, processMix, frames, &info);
            (*driver)->DoIOOperation(driver, feed.GetID(), feedStream, host, processMix, frames,
                                     &info, processed.data(), nullptr);
            (*driver)->EndIOOperation(driver, feed.GetID(), host, processMix, frames, &info);
        }
        feedIo->RunCycle();
        micIo->RunCycle();
        benchmark::DoNotOptimize(recorded->Kept);
        benchmark::ClobberMemory();
    }
    // The audio must have gone through: half the played level (quantised volume aside).
    if (recorded->Kept == 0.0f && played->Frames()[1] != 0.0f)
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
    // IO running, as hal-host starts it; the one call timed is the one each cycle begins with,
    // for the host's client ID as DeviceIo asks it.
    const std::unique_ptr<halhost::DeviceIo> io =
        bench.StartIo(micID, 512, nullptr, std::make_shared<SampleKept>());
    AudioServerPlugInDriverRef driver = bench.Ref();
    Float64 sampleTime = 0;
    UInt64 hostTime = 0;
    UInt64 seed = 0;
    for (auto _ : state)
    {
        (*driver)->GetZeroTimeStamp(driver, micID, kAudioServerPlugInHostClientID, &sampleTime,
                                    &hostTime, &seed);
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
