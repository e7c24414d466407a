// IoConduct: what the IO thread did while it was inside one driver call. DeviceIo opens a window
// around each call it makes on the IO thread (the zero time stamp and every Begin/Do/End of an
// IO operation); while it is open, hal-host's replaced allocation and lock functions
// (cli/ConductInterpose.cpp, linked into hal-host and the benchmarks only) count what the
// plug-in does, and the host interface notes a call made into it (and stops counting while it
// does its own work). A window is a few thread-local stores; allocations and host calls are
// counted in every window, locks only in those of Watch::Everything (check), since the kit takes
// dozens a cycle: outside those each replaced lock function is a test and a jump.
//
// Locks are told apart by how they are taken: the kit's per-device IO lock is a
// std::recursive_mutex that the kit's device takes first in every driver call (the first
// recursive mutex a device takes is taken for it); its object look-ups lock the internal mutex
// of a std::shared_mutex through try_lock_shared/unlock_shared (libc++, platform.md C.9). Both
// are the kit's own, counted apart; every other lock is the plug-in's.
//
// Blocking is a voluntary context switch of the IO thread inside the call, read from
// getrusage(RUSAGE_THREAD): the thread gave the processor up of its own accord, which a
// preemption of a busy machine is not, so the count is the same on an idle and on a loaded
// machine. It costs two system calls a call, so only a device that asks for it reads it
// (Watch::Everything, what check asks for); waits on the kit's locks are measured where the
// lock is taken (only when it is contended) and counted apart.
#pragma once
#include <cstddef>
#include <cstdint>

#include "rules/Findings.hpp"

namespace halhost
{

// What one window saw.
struct ConductCounts
{
    std::uint32_t Allocations = 0;  // malloc, calloc, realloc, aligned forms, new
    std::uint32_t Frees = 0;        // free and delete of a non-null pointer
    std::uint32_t Locks = 0;        // the plug-in's own mutex and rwlock acquisitions
    std::uint32_t KitIoLocks = 0;   // the kit's per-device IO lock
    std::uint32_t KitLookupLocks = 0;
    std::uint32_t KitLockWaits = 0;  // voluntary switches while waiting for a kit lock
    std::uint32_t HostCalls = 0;     // HostCallBit
    std::uint64_t Switches = 0;      // voluntary context switches (Watch::Everything)

    // Whether the call did any of it (a good driver's every call did none).
    bool Any() const noexcept
    {
        return (Allocations | Frees | Locks | KitIoLocks | KitLookupLocks | HostCalls) != 0 ||
               Switches != 0;
    }
};

class ConductWindow
{
public:
    enum class Watch : std::uint8_t
    {
        Off,         // no window (the benchmarks' baseline)
        Counted,     // allocations, host calls
        Everything,  // and locks, and voluntary context switches (two system calls a window)
    };

    // Whether hal-host's replaced functions are in this process (false in the tests' own
    // binaries and under a sanitizer, whose runtime owns them): then only host calls are
    // counted.
    static bool Interposed() noexcept;

    // IO thread: counts into `counts` (cleared) until Close. `kitLock` is the device's kit IO
    // lock as learnt so far (null: the first recursive mutex taken becomes it). Inline: a plain
    // run opens one around every driver call.
    inline void Open(Watch watch, void** kitLock) noexcept;
    inline const ConductCounts& Close() noexcept;

private:
    void OpenEverything(void** kitLock) noexcept;
    const ConductCounts& CloseEverything() noexcept;

    ConductCounts counts_;
    Watch watch_ = Watch::Counted;
    long switchesAtOpen_ = 0;
};

// Whether the calling thread is inside a driver call of an IO window (and not inside the
// host's own work).
bool InsideIoWindow() noexcept;

// The host interface, at the top of each function it gives the plug-in: notes the call when it
// comes from inside a window and stops counting until the scope ends.
class HostCallScope
{
public:
    explicit HostCallScope(HostCallBit call) noexcept;
    ~HostCallScope();
    HostCallScope(const HostCallScope&) = delete;
    HostCallScope& operator=(const HostCallScope&) = delete;

private:
    ConductCounts* paused_ = nullptr;  // the window's counts, while the host works
    ConductCounts* pausedLocks_ = nullptr;
};

// The replaced functions' side (cli/ConductInterpose.cpp). All real-time safe, and inline on
// one thread-local record: every lock of a cycle passes here.
namespace conduct
{
enum class LockKind : std::uint8_t
{
    Plain,      // pthread mutex or rwlock, std::mutex
    Recursive,  // std::recursive_mutex::lock
};

struct ThreadState
{
    // The open window's counts; null outside one and while the host does its own work.
    ConductCounts* Counts = nullptr;
    // The same for locks, in a window of Watch::Everything only: a plain run's kit takes dozens
    // of locks a cycle, which then cost it a test each.
    ConductCounts* Locks = nullptr;
    void** KitLock = nullptr;  // the device's kit IO lock, as learnt
    bool Lookup = false;       // inside a look-up (try_lock_shared/unlock_shared)
};
extern thread_local constinit ThreadState tState;

// Whether the thread counts allocations now.
inline bool Counting() noexcept
{
    return tState.Counts != nullptr;
}
// Whether it counts locks (and measures waits for the kit's).
inline bool CountingLocks() noexcept
{
    return tState.Locks != nullptr;
}
inline void NoteAllocation() noexcept
{
    if (Counting())
        ++tState.Counts->Allocations;
}
inline void NoteFree() noexcept
{
    if (Counting())
        ++tState.Counts->Frees;
}
// Counts a lock (when counting locks); true when it is the kit's IO lock.
inline bool NoteLock(LockKind kind, const void* mutex) noexcept
{
    if (!CountingLocks())
        return false;
    ConductCounts& counts = *tState.Locks;
    if (kind == LockKind::Recursive && tState.KitLock != nullptr)
    {
        if (*tState.KitLock == nullptr)
            *tState.KitLock = const_cast<void*>(mutex);
        if (*tState.KitLock == mutex)
        {
            ++counts.KitIoLocks;
            return true;
        }
    }
    ++counts.Locks;
    return false;
}
void NoteInterposed() noexcept;
long VoluntarySwitches() noexcept;
inline void NoteKitLockWait(ConductCounts* counts, long switches) noexcept
{
    if (counts != nullptr && switches > 0)
        counts->KitLockWaits += static_cast<std::uint32_t>(switches);
}
}  // namespace conduct

inline void ConductWindow::Open(Watch watch, void** kitLock) noexcept
{
    if (watch == Watch::Everything)
        return OpenEverything(kitLock);
    if (watch_ == Watch::Counted)
    {
        // What a counted window can have touched; the rest is still clear.
        counts_.Allocations = 0;
        counts_.Frees = 0;
        counts_.HostCalls = 0;
    }
    else
        counts_ = ConductCounts{};
    watch_ = Watch::Counted;
    conduct::tState.Counts = &counts_;
}

inline const ConductCounts& ConductWindow::Close() noexcept
{
    if (watch_ == Watch::Everything)
        return CloseEverything();
    conduct::tState.Counts = nullptr;
    return counts_;
}

}  // namespace halhost
