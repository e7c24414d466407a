// bench/RenderBench.cpp
// A virtual-time render of all four devices as hal-host runs it: the host's own IO code
// (DeviceIo, RunVirtualTime) drives the driver's interface, one playing client on each output
// device and one recording client on each input device, 512-frame cycles, one simulated
// second per iteration. The baseline is a loop doing only the same memcpy traffic for the same
// cycles: per output device the client's fill, the mix into the IO buffer and the ring write;
// per input device the ring read and the recorder's store. A second render with the least
// host work around the same driver calls shows how much of the first is the host's own (the
// row "least host / full render").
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
#include "ops/IoDrive.hpp"
#include "props/ObjectTree.hpp"
#include "props/PropertyAccess.hpp"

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

void BM_RenderFourDevices(benchmark::State& state)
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

// The same render with the least a host can do around the driver: the same driver calls as
// hal-host makes, and nothing else. Per device and cycle the zero time stamp, then the
// operations the device accepted when IO started (the kit declines the Cycle bracket, the
// hidden devices their processing), each for the client the host names (0 for the device-wide
// mix operations); output devices copy the client's sound into the IO buffer first (fill and
// mix, two copies), input devices copy the buffer to the recording after. Its copies are the
// baseline's, so the ratio is what the driver adds.
std::uint64_t gLeanTicks = halhost::VirtualClock::kStartTicks;

std::uint64_t LeanNow()
{
    return gLeanTicks;
}

void BM_RenderLeanHost(benchmark::State& state)
{
    constexpr double kTicksPerFrame = 1e9 / 48000.0;
    quendrel::LoopOptions options;
    options.Probe = quendrel::bench::AlwaysPresent();
    options.PollSeconds = 0;
    options.HostTime = &LeanNow;
    options.HostTicksPerFrame = kTicksPerFrame;
    quendrel::bench::BenchDriver bench(options);
    AudioServerPlugInDriverRef driver = bench.Ref();
    const quendrel::LoopDriver& loop = bench.Loop();

    struct Device
    {
        AudioObjectID ID;
        AudioObjectID Stream;
        bool Output;
        std::vector<UInt32> Operations;  // the accepted ones, in the host's order
    };
    Device devices[4] = {{loop.MicrophoneFeed->GetID(),
                          quendrel::bench::BenchDriver::OutputStream(*loop.MicrophoneFeed),
                          true,
                          {}},
                         {loop.Speaker->GetID(),
                          quendrel::bench::BenchDriver::OutputStream(*loop.Speaker),
                          true,
                          {}},
                         {loop.Microphone->GetID(),
                          quendrel::bench::BenchDriver::InputStream(*loop.Microphone),
                          false,
                          {}},
                         {loop.SpeakerTap->GetID(),
                          quendrel::bench::BenchDriver::InputStream(*loop.SpeakerTap),
                          false,
                          {}}};
    bool cycleBracket = false;
    for (Device& device : devices)
    {
        bench.StartIO(device.ID);
        const auto willDo = [&](UInt32 operation)
        {
            Boolean will = false;
            Boolean inPlace = false;
            return (*driver)->WillDoIOOperation(driver, device.ID,
                                                quendrel::bench::OperationClient(operation),
                                                operation, &will, &inPlace) == 0 &&
                   will;
        };
        cycleBracket = cycleBracket || willDo(kAudioServerPlugInIOOperationCycle);
        const UInt32 candidates[] = {device.Output ? kAudioServerPlugInIOOperationProcessMix
                                                   : kAudioServerPlugInIOOperationReadInput,
                                     device.Output ? kAudioServerPlugInIOOperationWriteMix
                                                   : kAudioServerPlugInIOOperationProcessInput};
        for (const UInt32 operation : candidates)
            if (willDo(operation))
                device.Operations.push_back(operation);
    }
    if (cycleBracket)
        state.SkipWithError("a device accepts the Cycle bracket; this render does not run it");

    const std::size_t cycleBytes = kBufferFrames * 8;
    const halhost::StereoAudio sound = TestSound(kFramesPerIteration + kBufferFrames);
    std::vector<float> recording((kFramesPerIteration + kBufferFrames) * 2);
    std::vector<float> clientBuffer(kBufferFrames * 2);
    std::vector<float> ioBuffer(kBufferFrames * 2);
    AudioServerPlugInIOCycleInfo info{};
    info.mNominalIOBufferFrameSize = kBufferFrames;
    info.mMainHostTicksPerFrame = info.mDeviceHostTicksPerFrame = kTicksPerFrame;
    const auto run = [&](const Device& device)
    {
        for (const UInt32 operation : device.Operations)
        {
            const UInt32 client = quendrel::bench::OperationClient(operation);
            (*driver)->BeginIOOperation(driver, device.ID, client, operation, kBufferFrames, &info);
            (*driver)->DoIOOperation(driver, device.ID, device.Stream, client, operation,
                                     kBufferFrames, &info, ioBuffer.data(), nullptr);
            (*driver)->EndIOOperation(driver, device.ID, client, operation, kBufferFrames, &info);
        }
    };
    double sample = 0;
    for (auto _ : state)
    {
        for (std::uint64_t cycle = 0; cycle < kCycles; ++cycle)
        {
            gLeanTicks += static_cast<std::uint64_t>(kBufferFrames * kTicksPerFrame);
            info.mIOCycleCounter = cycle + 1;
            info.mCurrentTime.mSampleTime = info.mInputTime.mSampleTime =
                info.mOutputTime.mSampleTime = sample;
            const std::size_t offset = cycle * kBufferFrames * 2;
            for (const Device& device : devices)
            {
                Float64 zeroSample = 0;
                UInt64 zeroHost = 0;
                UInt64 seed = 0;
                (*driver)->GetZeroTimeStamp(driver, device.ID, quendrel::bench::kBenchClientID,
                                            &zeroSample, &zeroHost, &seed);
                if (device.Output)
                {
                    std::memcpy(clientBuffer.data(), &sound.Samples[offset], cycleBytes);
                    std::memcpy(ioBuffer.data(), clientBuffer.data(), cycleBytes);
                    run(device);
                }
                else
                {
                    run(device);
                    std::memcpy(&recording[offset], ioBuffer.data(), cycleBytes);
                }
                benchmark::ClobberMemory();
            }
            sample += kBufferFrames;
        }
        benchmark::DoNotOptimize(recording.data());
    }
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
BENCHMARK(BM_RenderLeanHost)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderMemcpy)->Unit(benchmark::kMicrosecond);

QUENDREL_RATIO("virtual-time render, 4 devices / memcpy",
               "BM_RenderMemcpy",
               "BM_RenderFourDevices",
               5.0);
QUENDREL_RATIO("virtual-time render, least host / memcpy", "BM_RenderMemcpy", "BM_RenderLeanHost");
QUENDREL_RATIO("virtual-time render, least host / full render (the driver's share)",
               "BM_RenderFourDevices",
               "BM_RenderLeanHost");

}  // namespace
