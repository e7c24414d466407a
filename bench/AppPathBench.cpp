// bench/AppPathBench.cpp
// Reading the companion path property ('qdlp') through the driver's interface while the
// watcher's thread is held inside a probe (a slow disk, a hung network volume), against the
// same read with no watcher thread at all. The read must not wait for the probe: the two
// should cost the same, and the stalled one stays under 10 microseconds in absolute terms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "BenchDriver.hpp"
#include "RatioTable.hpp"
#include "presence/Presence.hpp"
#include "product/ProductTable.hpp"

namespace
{

using quendrel::Presence;
using quendrel::bench::BenchDriver;

namespace product = quendrel::product;

const std::string kStoredPaths =
    std::string(product::kApplicationsFolder) + "/Quendrel.app\n/Users/me/Apps/Quendrel Beta.app";

// Holds every folder probe after the first `passed` ones until released (the assembly's
// first look at the folder must pass; the watcher thread's first check is then held).
class StallGate
{
public:
    explicit StallGate(int passed) : passed_(passed) {}

    Presence Probe()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (passed_-- > 0)
            return Presence::Present;
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        return Presence::Present;
    }

    // Waits until a probe is held; false if none came within the (failure-guard) bound.
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return held_; });
    }

    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int passed_;
    bool held_ = false;
    bool released_ = false;
};

quendrel::LoopOptions WatchedWith(const std::shared_ptr<StallGate>& gate, std::uint32_t poll)
{
    quendrel::LoopOptions options;
    options.Probe.Applications = [gate] { return gate->Probe(); };
    options.Probe.Bundle = [](const std::string&) { return Presence::Present; };
    options.PollSeconds = poll;
    return options;
}

void ReadAppPaths(benchmark::State& state, const BenchDriver& bench)
{
    AudioServerPlugInDriverRef driver = bench.Ref();
    const AudioObjectPropertyAddress address = {product::kAppPathProperty,
                                                kAudioObjectPropertyScopeGlobal,
                                                kAudioObjectPropertyElementMain};
    CFIndex length = 0;
    for (auto _ : state)
    {
        CFStringRef value = nullptr;
        UInt32 size = 0;
        (*driver)->GetPropertyData(driver, kAudioObjectPlugInObject, 0, &address, 0, nullptr,
                                   sizeof value, &size, &value);
        length = value != nullptr ? CFStringGetLength(value) : -1;
        if (value != nullptr)
            CFRelease(value);
        benchmark::DoNotOptimize(length);
    }
    if (length != static_cast<CFIndex>(kStoredPaths.size()))
        state.SkipWithError("'qdlp' did not answer the stored paths");
}

void BM_AppPathReadIdle(benchmark::State& state)
{
    auto gate = std::make_shared<StallGate>(1 << 30);
    const BenchDriver bench(WatchedWith(gate, 0), {{product::kAppPathsKey, kStoredPaths}});
    ReadAppPaths(state, bench);
}

void BM_AppPathReadStalled(benchmark::State& state)
{
    auto gate = std::make_shared<StallGate>(1);
    const auto options = WatchedWith(gate, 3600);
    auto bench = std::make_unique<BenchDriver>(
        options, std::map<std::string, std::string>{{product::kAppPathsKey, kStoredPaths}});
    if (!gate->WaitHeld())
        state.SkipWithError("the watcher never entered its probe");
    else
        ReadAppPaths(state, *bench);
    gate->Release();
    bench.reset();  // joins the watcher thread
}

BENCHMARK(BM_AppPathReadIdle);
BENCHMARK(BM_AppPathReadStalled);

// Wall time: what these rows look for is a read left waiting behind the stalled probe.
QUENDREL_RATIO("'qdlp' read, probe stalled / no watcher (wall time)",
               "BM_AppPathReadIdle",
               "BM_AppPathReadStalled",
               0.0,
               quendrel::bench::kRealTime);
QUENDREL_RATIO("'qdlp' read while a probe is stalled (wall time)",
               "",
               "BM_AppPathReadStalled",
               10000.0,
               quendrel::bench::kRealTime);
QUENDREL_RATIO("'qdlp' read, no watcher thread (wall time)",
               "",
               "BM_AppPathReadIdle",
               0.0,
               quendrel::bench::kRealTime);

}  // namespace
