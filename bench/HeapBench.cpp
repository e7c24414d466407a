// bench/HeapBench.cpp
// Heap in use after loading the bundle as the audio server does (read Info.plist, dlopen the
// executable, call the factory, ask for the driver interface), against the heap two loop
// rings take when made the way the driver makes them. Measured once, with glibc's mallinfo2
// (all arenas, mmapped blocks included), before and after; the bundle stays loaded for the
// rest of the process, as it does in the audio server. The figures are reported as the
// "heap_bytes" counter; the time columns of these two benchmarks mean nothing.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "RatioTable.hpp"
#include "loop/LoopRing.hpp"
#include "session/BundleLoader.hpp"

namespace
{

std::int64_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

void BM_HeapTwoRings(benchmark::State& state)
{
    std::int64_t bytes = 0;
    for (auto _ : state)
    {
        const std::int64_t before = HeapInUse();
        auto mic = std::make_shared<quendrel::LoopRing>();
        auto speaker = std::make_shared<quendrel::LoopRing>();
        bytes = HeapInUse() - before;
        benchmark::DoNotOptimize(mic.get());
        benchmark::DoNotOptimize(speaker.get());
    }
    state.counters["heap_bytes"] = static_cast<double>(bytes);
}

// The first load's figure, kept: the bundle loads once per process.
std::optional<std::int64_t> LoadBundleOnce(std::string& error)
{
    static std::optional<std::int64_t> measured;
    static std::string failure;
    static bool tried = false;
    if (!tried)
    {
        tried = true;
        try
        {
            const std::int64_t before = HeapInUse();
            const halhost::BundleInfo info = halhost::ReadBundleInfo(QUENDREL_BUNDLE_DIR);
            const halhost::LoadedDriver loaded = halhost::LoadDriver(info);
            if (loaded.Driver == nullptr)
                throw std::runtime_error("no driver interface");
            measured = HeapInUse() - before;
        }
        catch (const std::exception& e)
        {
            failure = e.what();
        }
    }
    error = failure;
    return measured;
}

void BM_HeapBundleLoad(benchmark::State& state)
{
    std::string error;
    std::optional<std::int64_t> bytes;
    for (auto _ : state)
        bytes = LoadBundleOnce(error);
    if (!bytes)
        state.SkipWithError(("loading the bundle failed: " + error).c_str());
    else
        state.counters["heap_bytes"] = static_cast<double>(*bytes);
}

BENCHMARK(BM_HeapTwoRings)->Iterations(1);
BENCHMARK(BM_HeapBundleLoad)->Iterations(1);

QUENDREL_RATIO("heap after load / two rings (bytes)",
               "BM_HeapTwoRings/iterations:1",
               "BM_HeapBundleLoad/iterations:1",
               1.25,
               "heap_bytes");
QUENDREL_RATIO("heap after loading the bundle",
               "",
               "BM_HeapBundleLoad/iterations:1",
               1.25 * 1048576,
               "heap_bytes");

}  // namespace
