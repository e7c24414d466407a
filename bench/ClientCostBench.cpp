// bench/ClientCostBench.cpp
// What an IO cycle and an added client cost our microphone pair (the Feed written, the
// Microphone read, its volume at one) and the plain-C example driver (one device, its output
// back on its input, no kit), on the same host path: hal-host's virtual-time scheduler
// (RunVirtualTime) with hal-host's DeviceIo and its mix, one playing client and one or four
// recording clients, one simulated second (94 cycles of 512 frames) per iteration. The plain-C
// driver's stamps follow the host clock, so both rows install the process's virtual clock for
// their run (and restore the real one after it) and the scheduler advances it one cycle at a
// time, as `run --virtual-time` does: both drivers read the same clock the same way.
#include <benchmark/benchmark.h>

#include <aspl/Driver.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "BenchDriver.hpp"
#include "RatioTable.hpp"
#include "io/Clocks.hpp"
#include "io/CycleGate.hpp"
#include "io/DeviceIo.hpp"
#include "io/PlaySource.hpp"
#include "io/RecordSink.hpp"
#include "props/ObjectTree.hpp"
#include "props/PropertyAccess.hpp"
#include "session/BundleLoader.hpp"
#include "session/LocalHost.hpp"
#include "tasks/IoDrive.hpp"

namespace
{

constexpr std::uint32_t kFrames = 512;
constexpr std::uint64_t kFramesPerIteration = 48000;  // one simulated second
constexpr std::uint64_t kCycles = (kFramesPerIteration + kFrames - 1) / kFrames;
constexpr halhost::Timebase kNanoseconds{1, 1};

std::vector<float> Mix()
{
    std::vector<float> mix(static_cast<std::size_t>(kFrames) * 2);
    for (std::size_t i = 0; i < mix.size(); ++i)
        mix[i] = static_cast<float>(i % 977) / 977.0f - 0.5f;
    return mix;
}

// Plays the same cycle again and again, copied each time as a client's buffer would be.
class Cycle final : public halhost::PlaySource
{
public:
    Cycle() : PlaySource(halhost::StereoAudio{}), frames_(Mix()) {}
    void Fill(std::int64_t, std::uint32_t, std::uint32_t, float* out) const noexcept override
    {
        std::copy(frames_.begin(), frames_.end(), out);
    }

private:
    std::vector<float> frames_;
};

// Keeps the largest level of one sample a cycle: the audio went through, and nothing is copied.
class Kept final : public halhost::RecordSink
{
public:
    void Store(std::int64_t, std::uint32_t, std::uint32_t, const float* in) noexcept override
    {
        Sample = std::max(Sample, std::abs(in[1]));
    }
    float Sample = 0.0f;
};

// The clients of one row: the player on `output`, `recorders` recording clients on `input` (the
// same device for the plain-C driver), IO started on both.
class Clients
{
public:
    Clients(AudioServerPlugInDriverRef driver,
            AudioObjectID output,
            AudioObjectID input,
            std::int64_t recorders)
    {
        const halhost::PropertyAccess access(driver);
        halhost::CycleGeometry geometry;
        geometry.BufferFrames = kFrames;
        const auto open = [&](AudioObjectID device)
        {
            owned_.push_back(std::make_unique<halhost::DeviceIo>(
                driver, halhost::EnumerateDevice(access, device), geometry, kNanoseconds));
            return owned_.back().get();
        };
        halhost::DeviceIo* out = open(output);
        halhost::DeviceIo* in = output == input ? out : open(input);
        std::uint32_t client = 1;
        out->AddClient(client++, std::make_shared<Cycle>(), nullptr);
        for (std::int64_t i = 0; i < recorders; ++i)
        {
            recorders_.push_back(std::make_shared<Kept>());
            in->AddClient(client++, nullptr, recorders_.back());
        }
        for (auto& device : owned_)
        {
            device->Start();
            devices_.push_back(device.get());
        }
    }
    ~Clients()
    {
        for (auto& device : owned_)
            device->Stop();
    }

    // The timed loop: a simulated second an iteration, on the scheduler `run` uses.
    void Run(benchmark::State& state, halhost::VirtualClock& clock)
    {
        halhost::CycleGate gate;
        for (auto _ : state)
        {
            for (halhost::DeviceIo* device : devices_)
                device->Prime(clock.Now(), kFramesPerIteration);
            halhost::RunVirtualTime(devices_, clock, gate);
            benchmark::ClobberMemory();
        }
        for (halhost::DeviceIo* device : devices_)
            if (device->CyclesRun() != kCycles * state.iterations())
                state.SkipWithError("a device skipped cycles");
        for (const auto& recorder : recorders_)
            if (recorder->Sample == 0.0f)
                state.SkipWithError("a recorder read silence");
        state.counters["cycles"] = static_cast<double>(kCycles);
    }

private:
    std::vector<std::unique_ptr<halhost::DeviceIo>> owned_;
    std::vector<halhost::DeviceIo*> devices_;
    std::vector<std::shared_ptr<Kept>> recorders_;
};

void BM_OursVirtualCycles(benchmark::State& state)
{
    // Installed before the driver is made: it anchors its clock when it is.
    halhost::VirtualClock clock(kNanoseconds);
    clock.Install();
    quendrel::LoopOptions options;
    options.Probe = quendrel::bench::AlwaysPresent();
    options.PollSeconds = 0;
    quendrel::bench::BenchDriver bench(options);
    const quendrel::LoopDriver& loop = bench.Loop();
    Clients clients(bench.Ref(), loop.MicrophoneFeed->GetID(), loop.Microphone->GetID(),
                    state.range(0));
    clients.Run(state, clock);
}

// The plain-C driver, loaded from its bundle as hal-host loads any driver, once for the process
// (a loaded driver stays loaded) and initialised once with a host of its own.
struct PlainDriver
{
    AudioServerPlugInDriverRef Ref = nullptr;
    AudioObjectID Device = kAudioObjectUnknown;
};

const PlainDriver& LoadedPlainDriver()
{
    static halhost::LocalHost host;
    static const PlainDriver loaded = []
    {
        PlainDriver plain;
        plain.Ref = halhost::LoadDriver(halhost::ReadBundleInfo(QUENDREL_PLAIN_BUNDLE_DIR)).Driver;
        if ((*plain.Ref)->Initialize(plain.Ref, host.Ref()) != kAudioHardwareNoError)
            throw std::runtime_error("the plain-C driver's Initialize failed");
        const halhost::ObjectTree tree = halhost::EnumerateTree(halhost::PropertyAccess(plain.Ref));
        if (tree.Devices.size() != 1)
            throw std::runtime_error("the plain-C driver publishes one device");
        plain.Device = tree.Devices.front().ID;
        return plain;
    }();
    return loaded;
}

void BM_PlainCVirtualCycles(benchmark::State& state)
{
    const PlainDriver& plain = LoadedPlainDriver();
    // The driver anchors its timeline at the first StartIO, on this clock.
    halhost::VirtualClock clock(kNanoseconds);
    clock.Install();
    Clients clients(plain.Ref, plain.Device, plain.Device, state.range(0));
    clients.Run(state, clock);
}

BENCHMARK(BM_OursVirtualCycles)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainCVirtualCycles)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

QUENDREL_RATIO("cycles, our pair / plain-C: 1 player, 1 recorder",
               "BM_PlainCVirtualCycles/1",
               "BM_OursVirtualCycles/1");
QUENDREL_RATIO("cycles, our pair / plain-C: 1 player, 4 recorders",
               "BM_PlainCVirtualCycles/4",
               "BM_OursVirtualCycles/4");
QUENDREL_RATIO("cycles, 4 recorders / 1: our pair",
               "BM_OursVirtualCycles/1",
               "BM_OursVirtualCycles/4");
QUENDREL_RATIO("cycles, 4 recorders / 1: plain-C",
               "BM_PlainCVirtualCycles/1",
               "BM_PlainCVirtualCycles/4");
// The three added recorders' cost, (4 - 1) ours over (4 - 1) plain-C.
QUENDREL_RATIO("an added recorder, our pair / plain-C",
               "BM_PlainCVirtualCycles/4",
               "BM_OursVirtualCycles/4",
               0.0,
               "",
               "BM_PlainCVirtualCycles/1",
               "BM_OursVirtualCycles/1");

}  // namespace
