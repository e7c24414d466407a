// HostClock.cpp: mach_absolute_time, mach_timebase_info and StandInSetHostClock.
// Readers never lock: the installed clock sits behind a sequence counter (a seqlock made of
// atomics only), so a reader always sees one whole clock and installs are rare.
#include <mach/mach_time.h>
#include <standin/HostClock.h>

#include <time.h>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace
{

using NowFunction = uint64_t (*)(void*);

struct ClockState
{
    std::atomic<uint32_t> sequence{0};      // odd while an install is in progress
    std::atomic<NowFunction> now{nullptr};  // nullptr: CLOCK_MONOTONIC nanoseconds
    std::atomic<void*> context{nullptr};
    std::atomic<uint32_t> numer{1};
    std::atomic<uint32_t> denom{1};
};

// Constant-initialised, so it is ready before any static constructor runs.
ClockState gClock;
std::mutex gInstallMutex;  // serialises installs; readers never take it

struct Snapshot
{
    NowFunction now;
    void* context;
    uint32_t numer;
    uint32_t denom;
};

Snapshot Read() noexcept
{
    for (;;)
    {
        uint32_t before = gClock.sequence.load(std::memory_order_acquire);
        Snapshot s{gClock.now.load(std::memory_order_acquire),
                   gClock.context.load(std::memory_order_acquire),
                   gClock.numer.load(std::memory_order_acquire),
                   gClock.denom.load(std::memory_order_acquire)};
        // A field written by a later install carries that install's odd count with it.
        uint32_t after = gClock.sequence.load(std::memory_order_relaxed);
        if (before == after && (before & 1u) == 0)
            return s;
    }
}

uint64_t MonotonicNanoseconds() noexcept
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

}  // namespace

extern "C"
{
    // Real-time safe: no lock, no allocation (clock_gettime is served by the vDSO).
    uint64_t mach_absolute_time(void)
    {
        Snapshot s = Read();
        return s.now != nullptr ? s.now(s.context) : MonotonicNanoseconds();
    }

    kern_return_t mach_timebase_info(mach_timebase_info_t info)
    {
        if (info == nullptr)
            return 4;  // KERN_INVALID_ARGUMENT
        Snapshot s = Read();
        info->numer = s.numer;
        info->denom = s.denom;
        return KERN_SUCCESS;
    }

    void StandInSetHostClock(const StandInHostClock* clock)
    {
        // A clock without a source or with a zero in its timebase would break every caller's
        // arithmetic: it is refused and the current clock stays.
        if (clock != nullptr && (clock->Now == nullptr || clock->Numer == 0 || clock->Denom == 0))
            return;
        std::lock_guard<std::mutex> lock(gInstallMutex);
        uint32_t sequence = gClock.sequence.load(std::memory_order_relaxed);
        gClock.sequence.store(sequence + 1, std::memory_order_relaxed);
        gClock.now.store(clock != nullptr ? clock->Now : nullptr, std::memory_order_release);
        gClock.context.store(clock != nullptr ? clock->Context : nullptr,
                             std::memory_order_release);
        gClock.numer.store(clock != nullptr ? clock->Numer : 1, std::memory_order_release);
        gClock.denom.store(clock != nullptr ? clock->Denom : 1, std::memory_order_release);
        gClock.sequence.store(sequence + 2, std::memory_order_release);
    }

}  // extern "C"
