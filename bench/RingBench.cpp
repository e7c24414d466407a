// bench/RingBench.cpp
// LoopRing's block moves against plain memcpy of the same bytes. Both walk a 65536-frame
// storage as the ring does (one write and one read of the same frames per cycle), so the
// baseline has the ring's memory footprint and differs only in how the frames are moved.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "RatioTable.hpp"
#include "loop/LoopRing.hpp"

namespace
{

using quendrel::LoopRing;

std::vector<float> MixOf(std::int64_t frames)
{
    std::vector<float> mix(static_cast<std::size_t>(frames) * 2);
    for (std::size_t i = 0; i < mix.size(); ++i)
        mix[i] = static_cast<float>(i % 977) / 977.0f - 0.5f;
    return mix;
}

// One IO cycle's worth: the output device's WriteAt, then the input device's ReadAt.
void BM_RingWriteRead(benchmark::State& state)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    auto ring = std::make_shared<LoopRing>();
    const std::vector<float> source = MixOf(frames);
    std::vector<float> dest(source.size());
    std::int64_t t = 0;
    for (auto _ : state)
    {
        ring->WriteAt(t, frames, source.data());
        ring->ReadAt(t, frames, dest.data());
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
        t += frames;
    }
    state.SetBytesProcessed(state.iterations() * frames * 8 * 2);
}

// The same bytes with two memcpy calls into and out of a plain storage of the ring's size.
void BM_TwoMemcpy(benchmark::State& state)
{
    const auto frames = static_cast<std::int64_t>(state.range(0));
    std::unique_ptr<float[]> storage(new float[LoopRing::RingFrames * 2]());
    const std::vector<float> source = MixOf(frames);
    std::vector<float> dest(source.size());
    const std::size_t bytes = source.size() * sizeof(float);
    std::int64_t t = 0;
    for (auto _ : state)
    {
        // Cycle sizes here divide the storage, so a block never wraps.
        float* slot = &storage[LoopRing::SlotOf(t) * 2];
        std::memcpy(slot, source.data(), bytes);
        benchmark::ClobberMemory();
        std::memcpy(dest.data(), slot, bytes);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
        t += frames;
    }
    state.SetBytesProcessed(state.iterations() * frames * 8 * 2);
}

// The rings and stores above stay in the cache from one cycle to the next; an audio server
// running other work between cycles does not keep them there. These take the same cycle on
// many rings in turn (64 MiB in all, more than the last-level cache), so each cycle's frames
// come from memory.
constexpr int kColdRings = 128;

void BM_RingWriteReadCold(benchmark::State& state)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::unique_ptr<LoopRing>> rings;
    for (int i = 0; i < kColdRings; ++i)
        rings.push_back(std::make_unique<LoopRing>());
    const std::vector<float> source = MixOf(frames);
    std::vector<float> dest(source.size());
    std::int64_t t = 0;
    int next = 0;
    for (auto _ : state)
    {
        LoopRing& ring = *rings[next];
        ring.WriteAt(t, frames, source.data());
        ring.ReadAt(t, frames, dest.data());
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
        if (++next == kColdRings)
        {
            next = 0;
            t += frames;
        }
    }
    state.SetBytesProcessed(state.iterations() * frames * 8 * 2);
}

void BM_TwoMemcpyCold(benchmark::State& state)
{
    const auto frames = static_cast<std::int64_t>(state.range(0));
    std::vector<std::unique_ptr<float[]>> stores;
    for (int i = 0; i < kColdRings; ++i)
        stores.push_back(std::unique_ptr<float[]>(new float[LoopRing::RingFrames * 2]()));
    const std::vector<float> source = MixOf(frames);
    std::vector<float> dest(source.size());
    const std::size_t bytes = source.size() * sizeof(float);
    std::int64_t t = 0;
    int next = 0;
    for (auto _ : state)
    {
        float* slot = &stores[next][LoopRing::SlotOf(t) * 2];
        std::memcpy(slot, source.data(), bytes);
        benchmark::ClobberMemory();
        std::memcpy(dest.data(), slot, bytes);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
        if (++next == kColdRings)
        {
            next = 0;
            t += frames;
        }
    }
    state.SetBytesProcessed(state.iterations() * frames * 8 * 2);
}

BENCHMARK(BM_RingWriteRead)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK(BM_TwoMemcpy)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK(BM_RingWriteReadCold)->Arg(512);
BENCHMARK(BM_TwoMemcpyCold)->Arg(512);

QUENDREL_RATIO("ring write+read 512 frames, cold (128 rings in turn) / 2 memcpy, cold",
               "BM_TwoMemcpyCold/512",
               "BM_RingWriteReadCold/512");
QUENDREL_RATIO("ring write+read 512 frames, cold / hot",
               "BM_RingWriteRead/512",
               "BM_RingWriteReadCold/512");

QUENDREL_RATIO("ring write+read 64 frames / 2 memcpy", "BM_TwoMemcpy/64", "BM_RingWriteRead/64");
QUENDREL_RATIO("ring write+read 512 frames / 2 memcpy",
               "BM_TwoMemcpy/512",
               "BM_RingWriteRead/512",
               1.5);
QUENDREL_RATIO("ring write+read 4096 frames / 2 memcpy",
               "BM_TwoMemcpy/4096",
               "BM_RingWriteRead/4096");

}  // namespace
