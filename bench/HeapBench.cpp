// bench/HeapBench.cpp
// Heap in use after loading the bundle as the audio server does (read Info.plist, dlopen the
// executable, call the factory, ask for the driver interface) and initialising it (the storage
// read, the presence watcher started, the devices published), against the heap two loop rings
// take when made the way the driver makes them. Each is measured once with glibc's mallinfo2
// (all arenas, mmapped blocks included), before and after, in a child process forked for it:
// a fresh heap every time, so the figure does not move with what ran before, and the watcher's
// thread does not run beside the other benchmarks. The figures are reported as the
// "heap_bytes" counter; the time columns of these two benchmarks mean nothing.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "RatioTable.hpp"
#include "loop/LoopRing.hpp"
#include "session/BundleLoader.hpp"
#include "session/LocalHost.hpp"

namespace
{

std::int64_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

// Runs `measure` (which returns the bytes it saw, or throws) in a forked child and returns its
// figure, or nothing with `error` set.
std::optional<std::int64_t> InChild(const std::function<std::int64_t()>& measure,
                                    std::string& error)
{
    int fds[2];
    if (pipe(fds) != 0)
    {
        error = "pipe failed";
        return std::nullopt;
    }
    const pid_t child = fork();
    if (child < 0)
    {
        error = "fork failed";
        return std::nullopt;
    }
    if (child == 0)
    {
        close(fds[0]);
        std::int64_t bytes = -1;
        try
        {
            bytes = measure();
        }
        catch (...)
        {
        }
        const ssize_t written = write(fds[1], &bytes, sizeof bytes);
        _exit(written == sizeof bytes ? 0 : 1);
    }
    close(fds[1]);
    std::int64_t bytes = -1;
    const ssize_t got = read(fds[0], &bytes, sizeof bytes);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != sizeof bytes || bytes < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        error = "the measuring child failed";
        return std::nullopt;
    }
    return bytes;
}

std::int64_t TwoRings()
{
    const std::int64_t before = HeapInUse();
    auto mic = std::make_shared<quendrel::LoopRing>();
    auto speaker = std::make_shared<quendrel::LoopRing>();
    benchmark::DoNotOptimize(mic.get());
    benchmark::DoNotOptimize(speaker.get());
    return HeapInUse() - before;
}

std::int64_t LoadAndInitialise()
{
    const std::int64_t before = HeapInUse();
    const halhost::BundleInfo info = halhost::ReadBundleInfo(QUENDREL_BUNDLE_DIR);
    const halhost::LoadedDriver loaded = halhost::LoadDriver(info);
    if (loaded.Driver == nullptr)
        throw std::runtime_error("no driver interface");
    auto* host = new halhost::LocalHost();  // kept, as the audio server keeps its host
    if ((*loaded.Driver)->Initialize(loaded.Driver, host->Ref()) != kAudioHardwareNoError)
        throw std::runtime_error("Initialize failed");
    host->PerformConfigurationChanges(loaded.Driver);
    return HeapInUse() - before;
}

void Report(benchmark::State& state, const std::function<std::int64_t()>& measure)
{
    std::string error;
    std::optional<std::int64_t> bytes;
    for (auto _ : state)
        bytes = InChild(measure, error);
    if (!bytes)
        state.SkipWithError(error.c_str());
    else
        state.counters["heap_bytes"] = static_cast<double>(*bytes);
}

void BM_HeapTwoRings(benchmark::State& state)
{
    Report(state, TwoRings);
}

void BM_HeapBundleLoad(benchmark::State& state)
{
    Report(state, LoadAndInitialise);
}

BENCHMARK(BM_HeapTwoRings)->Iterations(1);
BENCHMARK(BM_HeapBundleLoad)->Iterations(1);

QUENDREL_RATIO("heap after load and Initialize / two rings (bytes)",
               "BM_HeapTwoRings/iterations:1",
               "BM_HeapBundleLoad/iterations:1",
               1.25,
               "heap_bytes");
QUENDREL_RATIO("heap after loading and initialising the bundle",
               "",
               "BM_HeapBundleLoad/iterations:1",
               1.25 * 1048576,
               "heap_bytes");

}  // namespace
