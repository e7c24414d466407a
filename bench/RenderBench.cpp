// bench/RenderBench.cpp
// A virtual-time render of all four devices as hal-host runs it: the host's own IO code
// (DeviceIo, RunVirtualTime) drives the driver's interface, one playing client on each output
// device and one recording client on each input device, 512-frame cycles, one simulated
// second per iteration. The baseline is a loop doing only the same memcpy traffic for the same
// cycles: per output device the client's fill, the mix into the IO buffer and the ring write;
// per input device the ring read and the recorder's store. A second render with the least
// host work around the same driver calls shows how much of the first is the host's own (the
// row "least host / full render"), with the same IO code doing only the driver calls.
#include <benchmark/benchmark.h>

#include <aspl/Driver.hpp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "BenchDriver.hpp"
#include "RatioTable.hpp"
#include "io/Clocks.hpp"
#include "io/CycleGate.hpp"
#include "io/DeviceIo.hpp"
#include "loop/LoopRing.hpp"
#include "props/ObjectTree.hpp"
#include "props/PropertyAccess.hpp"
#include "tasks/IoDrive.hpp"

namespace
{

using quendrel::LoopRing;

constexpr std::uint32_t kBufferFrames = 512;
constexpr std::uint64_t kFramesPerIteration = 48000;  // one simulated second
// Cycles each device runs per iteration (the host rounds the run up to whole cycles).
constexpr std::uint64_t kCycles = (kFramesPerIteration + kBufferFrames - 1) / kBufferFrames;

// The plug-in reads the host clock through this; the benchmark never installs the virtual
// clock for the process, so other benchmarks keep the real one.
halhost::VirtualClock* gClock = nullptr;

std::uint64_t VirtualNow()
{
    return gClock->Now();
}

halhost::StereoAudio TestSound(std::uint64_t frames)
{
    halhost::StereoAudio sound;
    sound.SampleRate = 48000.0;
    sound.Samples.resize(frames * 2);
    for (std::size_t i = 0; i < sound.Samples.size(); ++i)
        sound.Samples[i] = static_cast<float>(i % 613) / 1226.0f - 0.25f;
    return sound;
}

// The render as `run` makes it (the IO thread's conduct counted in every driver call, the
// default), or with `watch` instead.
void RenderFourDevices(benchmark::State& state,
                       halhost::ConductWindow::Watch watch = halhost::ConductWindow::Watch::Counted)
{
    halhost::VirtualClock clock(halhost::Timebase{1, 1});
    gClock = &clock;
    quendrel::LoopOptions options;
    options.Probe = quendrel::bench::AlwaysPresent();
    options.PollSeconds = 0;
    options.HostTime = &VirtualNow;
    options.HostTicksPerFrame = 1e9 / 48000.0;  // the virtual clock's 1/1 timebase
    quendrel::bench::BenchDriver bench(options);

    const halhost::PropertyAccess access(bench.Ref());
    const quendrel::LoopDriver& loop = bench.Loop();
    halhost::CycleGeometry io;
    io.BufferFrames = kBufferFrames;
    auto sound = std::make_shared<halhost::PlaySource>(TestSound(kFramesPerIteration));
    std::vector<std::unique_ptr<halhost::DeviceIo>> owned;
    std::vector<std::shared_ptr<halhost::RecordSink>> recorders;
    std::uint32_t client = 1;
    for (const auto& device : {loop.MicrophoneFeed, loop.Speaker, loop.Microphone, loop.SpeakerTap})
    {
        const halhost::DeviceNode node = halhost::EnumerateDevice(access, device->GetID());
        owned.push_back(
            std::make_unique<halhost::DeviceIo>(bench.Ref(), node, io, clock.GetTimebase()));
        owned.back()->WatchConduct(watch);
        if (node.HasOutput())
        {
            owned.back()->AddClient(client++, sound, nullptr);
        }
        else
        {
            recorders.push_back(std::make_shared<halhost::RecordSink>(
                48000.0, kFramesPerIteration + kBufferFrames));
            owned.back()->AddClient(client++, nullptr, recorders.back());
        }
    }
    std::vector<halhost::DeviceIo*> devices;
    for (auto& device : owned)
    {
        device->Start();
        devices.push_back(device.get());
    }

    halhost::CycleGate gate;
    for (auto _ : state)
    {
        for (halhost::DeviceIo* device : devices)
            device->Prime(clock.Now(), kFramesPerIteration);
        halhost::RunVirtualTime(devices, clock, gate);
    }
    for (halhost::DeviceIo* device : devices)
    {
        if (device->CyclesRun() != kCycles * state.iterations())
            state.SkipWithError("a device skipped cycles");
        device->Stop();
    }
    gClock = nullptr;
    state.SetItemsProcessed(state.iterations() * kFramesPerIteration * 4);
}

void BM_RenderFourDevices(benchmark::State& state)
{
    RenderFourDevices(state);
}

// The same render with no conduct window at all: what the rules' measurements cost a plain run
// is the first over this. (hal-host's allocation and lock functions are in this binary for both,
// as in hal-host; outside a window each costs one thread-local test.)
void BM_RenderUnwatched(benchmark::State& state)
{
    RenderFourDevices(state, halhost::ConductWindow::Watch::Off);
}

// With what check measures besides: the voluntary context switches, two system calls a driver
// call.
void BM_RenderCheckWatch(benchmark::State& state)
{
    RenderFourDevices(state, halhost::ConductWindow::Watch::Everything);
}

// The same render with the least a host can do around the driver: the driver calls hal-host
// makes (DeviceIo without the host's own work: per device and cycle the zero time stamp, then
// the operations the device accepted when IO started, for the client IDs the host names), the
// cycles counted here in place of the scheduler, and the baseline's copies. The playing client
// copies its sound into a buffer of its own and that into the IO buffer (fill and mix, two
// copies); the recording client copies the IO buffer to its recording. So the ratio is what the
// driver adds.
std::uint64_t gLeanTicks = halhost::VirtualClock::kStartTicks;

std::uint64_t LeanNow()
{
    return gLeanTicks;
}

class LeanPlayer final : public halhost::PlaySource
{
public:
    LeanPlayer() : PlaySource(halhost::StereoAudio{}) {}
    void Fill(std::int64_t offset,
              std::uint32_t frames,
              std::uint32_t channels,
              float* out) const noexcept override
    {
        const std::size_t bytes = static_cast<std::size_t>(frames) * channels * sizeof(float);
        std::memcpy(buffer_.data(), &sound_.Samples[static_cast<std::size_t>(offset) * 2], bytes);
        std::memcpy(out, buffer_.data(), bytes);
    }

private:
    const halhost::StereoAudio sound_ = TestSound(kFramesPerIteration + kBufferFrames);
    mutable std::vector<float> buffer_ = std::vector<float>(kBufferFrames * 2);
};

class LeanRecorder final : public halhost::RecordSink
{
public:
    void Store(std::int64_t offset,
               std::uint32_t frames,
               std::uint32_t channels,
               const float* in) noexcept override
    {
        std::memcpy(&Recording[static_cast<std::size_t>(offset) * 2], in,
                    static_cast<std::size_t>(frames) * channels * sizeof(float));
    }
    std::vector<float> Recording = std::vector<float>((kFramesPerIteration + kBufferFrames) * 2);
};

void BM_RenderLeanHost(benchmark::State& state)
{
    constexpr double kTicksPerFrame = 1e9 / 48000.0;
    quendrel::LoopOptions options;
    options.Probe = quendrel::bench::AlwaysPresent();
    options.PollSeconds = 0;
    options.HostTime = &LeanNow;
    options.HostTicksPerFrame = kTicksPerFrame;
    quendrel::bench::BenchDriver bench(options);
    const quendrel::LoopDriver& loop = bench.Loop();

    // The writers first, then the readers, each placed so its input is its writer's output of
    // the same cycle.
    const auto player = std::make_shared<LeanPlayer>();
    const auto recorder = std::make_shared<LeanRecorder>();
    std::vector<std::unique_ptr<halhost::DeviceIo>> devices;
    const halhost::Timebase nanoseconds{1, 1};  // the ticks of kTicksPerFrame
    std::uint32_t client = 1;
    for (const auto& device : {loop.MicrophoneFeed, loop.Speaker})
        devices.push_back(bench.StartIo(device->GetID(), kBufferFrames, player, nullptr, client++,
                                        false, nanoseconds));
    for (const auto& device : {loop.Microphone, loop.SpeakerTap})
        devices.push_back(bench.StartIo(device->GetID(), kBufferFrames, nullptr, recorder, client++,
                                        false, nanoseconds));
    for (auto& device : devices)
        device->PrimeAt(0.0, kFramesPerIteration);
    const double readerShift = devices[0]->FirstOutputSample() - devices[2]->FirstInputSample();

    double sample = 0;
    for (auto _ : state)
    {
        for (std::size_t i = 0; i < devices.size(); ++i)
            devices[i]->PrimeAt(sample + (i < 2 ? 0.0 : readerShift), kFramesPerIteration);
        for (std::uint64_t cycle = 0; cycle < kCycles; ++cycle)
        {
            gLeanTicks += static_cast<std::uint64_t>(kBufferFrames * kTicksPerFrame);
            for (auto& device : devices)
            {
                device->RunCycle();
                benchmark::ClobberMemory();
            }
        }
        sample += kCycles * kBufferFrames;
        benchmark::DoNotOptimize(recorder->Recording.data());
    }
    for (auto& device : devices)
        if (!device->Finished())
            state.SkipWithError("a device ran fewer cycles than the render");
    state.SetItemsProcessed(state.iterations() * kFramesPerIteration * 4);
}

// The same cycles, only their copies: 3 per output device, 2 per input device.
void BM_RenderMemcpy(benchmark::State& state)
{
    const std::size_t cycleBytes = kBufferFrames * 8;
    const halhost::StereoAudio sound = TestSound(kFramesPerIteration + kBufferFrames);
    std::unique_ptr<float[]> rings[2] = {
        std::unique_ptr<float[]>(new float[LoopRing::RingFrames * 2]()),
        std::unique_ptr<float[]>(new float[LoopRing::RingFrames * 2]())};
    std::vector<float> recordings[2] = {
        std::vector<float>((kFramesPerIteration + kBufferFrames) * 2),
        std::vector<float>((kFramesPerIteration + kBufferFrames) * 2)};
    std::vector<float> clientBuffer(kBufferFrames * 2);
    std::vector<float> ioBuffer(kBufferFrames * 2);
    std::int64_t t = 0;
    for (auto _ : state)
    {
        for (std::uint64_t cycle = 0; cycle < kCycles; ++cycle)
        {
            const std::size_t offset = cycle * kBufferFrames * 2;
            for (int pair = 0; pair < 2; ++pair)
            {
                float* slot = &rings[pair][LoopRing::SlotOf(t) * 2];
                std::memcpy(clientBuffer.data(), &sound.Samples[offset], cycleBytes);
                std::memcpy(ioBuffer.data(), clientBuffer.data(), cycleBytes);
                std::memcpy(slot, ioBuffer.data(), cycleBytes);
                benchmark::ClobberMemory();
            }
            for (int pair = 0; pair < 2; ++pair)
            {
                const float* slot = &rings[pair][LoopRing::SlotOf(t) * 2];
                std::memcpy(ioBuffer.data(), slot, cycleBytes);
                std::memcpy(&recordings[pair][offset], ioBuffer.data(), cycleBytes);
                benchmark::ClobberMemory();
            }
            t += kBufferFrames;
        }
        benchmark::DoNotOptimize(recordings[0].data());
        benchmark::DoNotOptimize(recordings[1].data());
    }
    state.SetItemsProcessed(state.iterations() * kFramesPerIteration * 4);
}

BENCHMARK(BM_RenderFourDevices)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderUnwatched)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderCheckWatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderLeanHost)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderMemcpy)->Unit(benchmark::kMicrosecond);

QUENDREL_RATIO("virtual-time render, 4 devices / memcpy",
               "BM_RenderMemcpy",
               "BM_RenderFourDevices",
               5.0);
QUENDREL_RATIO("virtual-time render, with the rules' measurements (run) / without",
               "BM_RenderUnwatched",
               "BM_RenderFourDevices",
               1.05);
QUENDREL_RATIO("virtual-time render, with check's measurements / without",
               "BM_RenderUnwatched",
               "BM_RenderCheckWatch");
QUENDREL_RATIO("virtual-time render, least host / memcpy", "BM_RenderMemcpy", "BM_RenderLeanHost");
QUENDREL_RATIO("virtual-time render, least host / full render (driver, least loop, copies)",
               "BM_RenderFourDevices",
               "BM_RenderLeanHost");

}  // namespace
