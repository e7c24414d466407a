#include "io/IoConduct.hpp"

#include <sys/resource.h>

#include <atomic>

namespace halhost
{
namespace
{

std::atomic<bool> gInterposed{false};
thread_local ConductCounts* tCounts = nullptr;  // the open window's, or null
thread_local void** tKitLock = nullptr;
thread_local bool tMeasureWaits = false;
thread_local int tPaused = 0;  // host work inside a window

}  // namespace

bool ConductWindow::Interposed() noexcept
{
    return gInterposed.load(std::memory_order_relaxed);
}

void ConductWindow::Open(Watch watch, void** kitLock) noexcept
{
    counts_ = ConductCounts{};
    watch_ = watch;
    tKitLock = kitLock;
    tMeasureWaits = watch == Watch::Everything;
    if (watch == Watch::Everything)
        switchesAtOpen_ = conduct::VoluntarySwitches();
    tCounts = &counts_;
}

const ConductCounts& ConductWindow::Close() noexcept
{
    tCounts = nullptr;
    tKitLock = nullptr;
    tMeasureWaits = false;
    if (watch_ == Watch::Everything)
    {
        const long switches = conduct::VoluntarySwitches() - switchesAtOpen_;
        // Waits for the kit's own locks are the kit's, reported with them.
        counts_.Switches = static_cast<std::uint64_t>(
            switches > static_cast<long>(counts_.KitLockWaits) ? switches - counts_.KitLockWaits
                                                               : 0);
    }
    return counts_;
}

bool InsideIoWindow() noexcept
{
    return tCounts != nullptr && tPaused == 0;
}

HostCallScope::HostCallScope(HostCallBit call) noexcept
{
    if (!InsideIoWindow())
        return;
    tCounts->HostCalls |= call;
    ++tPaused;
    paused_ = true;
}

HostCallScope::~HostCallScope()
{
    if (paused_)
        --tPaused;
}

namespace conduct
{

bool Counting() noexcept
{
    return tCounts != nullptr && tPaused == 0;
}

void NoteInterposed() noexcept
{
    gInterposed.store(true, std::memory_order_relaxed);
}

void NoteAllocation() noexcept
{
    if (Counting())
        ++tCounts->Allocations;
}

void NoteFree() noexcept
{
    if (Counting())
        ++tCounts->Frees;
}

bool NoteLock(LockKind kind, const void* mutex) noexcept
{
    if (!Counting())
        return false;
    switch (kind)
    {
        case LockKind::Lookup:
            ++tCounts->KitLookupLocks;
            return true;
        case LockKind::Recursive:
            if (tKitLock != nullptr && *tKitLock == nullptr)
                *tKitLock = const_cast<void*>(mutex);
            if (tKitLock != nullptr && *tKitLock == mutex)
            {
                ++tCounts->KitIoLocks;
                return true;
            }
            ++tCounts->Locks;
            return false;
        case LockKind::Plain:
            break;
    }
    ++tCounts->Locks;
    return false;
}

bool MeasuresWaits() noexcept
{
    return Counting() && tMeasureWaits;
}

long VoluntarySwitches() noexcept
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

void NoteKitLockWait(long switches) noexcept
{
    if (tCounts != nullptr && switches > 0)
        tCounts->KitLockWaits += static_cast<std::uint32_t>(switches);
}

}  // namespace conduct

}  // namespace halhost
