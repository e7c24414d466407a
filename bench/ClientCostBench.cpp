// bench/ClientCostBench.cpp
// What an added client costs our microphone pair (the Feed written, the Microphone read, its
// volume at one), run by hal-host's DeviceIo with its mix (which several clients need): the
// cycle with one recording client and with four, in the same run.
#include <benchmark/benchmark.h>

#include <aspl/Driver.hpp>

#include <memory>
#include <vector>

#include "BenchDriver.hpp"
#include "RatioTable.hpp"
#include "io/DeviceIo.hpp"
#include "io/PlaySource.hpp"
#include "io/RecordSink.hpp"

namespace
{

constexpr std::uint32_t kFrames = 512;
constexpr std::uint64_t kUnbounded = std::uint64_t{1} << 50;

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

// Keeps one sample a cycle: the audio went through, and nothing is copied.
class Kept final : public halhost::RecordSink
{
public:
    void Store(std::int64_t, std::uint32_t, std::uint32_t, const float* in) noexcept override
    {
        Sample = in[1];
    }
    float Sample = 0.0f;
};

void Run(benchmark::State& state,
         const std::vector<halhost::DeviceIo*>& devices,
         const std::vector<std::shared_ptr<Kept>>& recorders)
{
    for (auto _ : state)
    {
        for (halhost::DeviceIo* device : devices)
            device->RunCycle();
        benchmark::DoNotOptimize(recorders.front()->Sample);
        benchmark::ClobberMemory();
    }
    for (const auto& recorder : recorders)
        if (recorder->Sample == 0.0f)
            state.SkipWithError("a recorder read silence");
}

void BM_KitPairCycle(benchmark::State& state)
{
    quendrel::LoopOptions options;
    options.Probe = quendrel::bench::AlwaysPresent();
    options.PollSeconds = 0;
    quendrel::bench::BenchDriver bench(options);
    const aspl::Device& feed = *bench.Loop().MicrophoneFeed;
    const aspl::Device& mic = *bench.Loop().Microphone;
    std::vector<std::shared_ptr<Kept>> recorders;
    auto feedIo = bench.StartIo(feed.GetID(), kFrames, std::make_shared<Cycle>(), nullptr, 1, true);
    halhost::CycleGeometry geometry;
    geometry.BufferFrames = kFrames;
    auto micIo =
        std::make_unique<halhost::DeviceIo>(bench.Ref(), bench.Node(mic.GetID()), geometry);
    for (std::int64_t i = 0; i < state.range(0); ++i)
    {
        recorders.push_back(std::make_shared<Kept>());
        micIo->AddClient(static_cast<std::uint32_t>(i + 2), nullptr, recorders.back());
    }
    micIo->Start();
    feedIo->PrimeAt(0.0, kUnbounded);
    micIo->PrimeAt(0.0, kUnbounded);
    micIo->PrimeAt(feedIo->FirstOutputSample() - micIo->FirstInputSample(), kUnbounded);
    Run(state, {feedIo.get(), micIo.get()}, recorders);
    micIo->Stop();
    feedIo->Stop();
}

BENCHMARK(BM_KitPairCycle)->Arg(1)->Arg(4);

QUENDREL_RATIO("loopback cycle, 4 recorders / 1: kit pair",
               "BM_KitPairCycle/1",
               "BM_KitPairCycle/4");

}  // namespace
