#include "io/IoConduct.hpp"

#include <sys/resource.h>

#include <atomic>

namespace halhost
{
namespace
{

std::atomic<bool> gInterposed{false};

}  // namespace

thread_local constinit conduct::ThreadState conduct::tState{};

bool ConductWindow::Interposed() noexcept
{
    return gInterposed.load(std::memory_order_relaxed);
}

void ConductWindow::OpenEverything(void** kitLock) noexcept
{
    counts_ = ConductCounts{};
    // Without hal-host's lock functions a wait for the kit's own locks cannot be told from the
    // plug-in's blocking (and a sanitizer's runtime blocks on locks of its own): no locks or
    // switches are counted then.
    const bool everything = Interposed();
    watch_ = everything ? Watch::Everything : Watch::Counted;
    conduct::ThreadState& state = conduct::tState;
    state.KitLock = kitLock;
    if (everything)
        switchesAtOpen_ = conduct::VoluntarySwitches();
    state.Counts = &counts_;
    state.Locks = everything ? &counts_ : nullptr;
}

const ConductCounts& ConductWindow::CloseEverything() noexcept
{
    conduct::ThreadState& state = conduct::tState;
    state.Counts = nullptr;
    state.Locks = nullptr;
    state.KitLock = nullptr;
    const long switches = conduct::VoluntarySwitches() - switchesAtOpen_;
    // Waits for the kit's own locks are the kit's, reported with them.
    counts_.Switches = static_cast<std::uint64_t>(
        switches > static_cast<long>(counts_.KitLockWaits) ? switches - counts_.KitLockWaits : 0);
    return counts_;
}

bool InsideIoWindow() noexcept
{
    return conduct::Counting();
}

HostCallScope::HostCallScope(HostCallBit call) noexcept
{
    if (!InsideIoWindow())
        return;
    conduct::tState.Counts->HostCalls |= call;
    paused_ = conduct::tState.Counts;
    pausedLocks_ = conduct::tState.Locks;
    conduct::tState.Counts = nullptr;
    conduct::tState.Locks = nullptr;
}

HostCallScope::~HostCallScope()
{
    if (paused_ == nullptr)
        return;
    conduct::tState.Counts = paused_;
    conduct::tState.Locks = pausedLocks_;
}

namespace conduct
{

void NoteInterposed() noexcept
{
    gInterposed.store(true, std::memory_order_relaxed);
}

long VoluntarySwitches() noexcept
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

}  // namespace conduct

}  // namespace halhost
