/*
 * Keeps per-thread counts of allocations, frees and locks. The Note functions add to a
 * thread-local scratch tally while the thread's window is open; CommitWindow moves the scratch
 * into the tally given to OpenWindow, and CloseWindow discards the rest. Threads share only the
 * claim counter and the table of tallies, where each claiming thread gets its own slot.
 * Shared-mutex locks take two steps: NoteStdMutexLock marks the thread, and the next NoteMutex
 * consumes the mark.
 */
#include "support/RtTally.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdlib>

namespace rttest
{
namespace
{

// Constant-initialized, as is the counter below, so both are usable by code that runs before main.
ThreadTally gTallies[kMaxThreads];
// May pass kMaxThreads, since refused claims also raise it; TallyCount clamps it.
std::atomic<int> gClaimed{0};
thread_local ThreadTally* tSlot = nullptr;
thread_local ThreadTally* tOpen = nullptr;  // where commits go
thread_local ThreadTally tScratch;          // counted, not yet committed

// The code of libc++'s std::shared_mutex functions (its __shared_mutex_base members, which
// std::shared_mutex forwards to), found by symbol before main while one thread runs.
struct CodeRange
{
    std::uintptr_t Begin = 0;
    // One past the last byte, so ranges are half-open.
    std::uintptr_t End = 0;
};

constexpr const char* kSharedMutexFunctions[] = {
    "_ZNSt3__119__shared_mutex_base4lockEv",
    "_ZNSt3__119__shared_mutex_base8try_lockEv",
    "_ZNSt3__119__shared_mutex_base6unlockEv",
    "_ZNSt3__119__shared_mutex_base11lock_sharedEv",
    "_ZNSt3__119__shared_mutex_base15try_lock_sharedEv",
    "_ZNSt3__119__shared_mutex_base13unlock_sharedEv",
};
constexpr int kSharedMutexFunctionCount =
    static_cast<int>(sizeof kSharedMutexFunctions / sizeof kSharedMutexFunctions[0]);

struct SharedMutexCode
{
    CodeRange Ranges[kSharedMutexFunctionCount];
    // Only the first Found entries of Ranges are filled; names that could not be resolved leave no
    // gap.
    int Found = 0;

    SharedMutexCode() noexcept
    {
        for (const char* name : kSharedMutexFunctions)
        {
            void* start = dlsym(RTLD_DEFAULT, name);
            Dl_info info;
            void* entry = nullptr;
            // dladdr1 is used for the symbol table entry, which holds the function's size; dlsym
            // gives only its start.
            if (start == nullptr || dladdr1(start, &info, &entry, RTLD_DL_SYMENT) == 0 ||
                entry == nullptr)
                continue;
            const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
            if (symbol->st_size == 0)
                continue;
            const auto begin = reinterpret_cast<std::uintptr_t>(start);
            Ranges[Found++] = {begin, begin + symbol->st_size};
        }
    }

    // With a start of 0x1000 and a size of 0x40, 0x103F matches and 0x1040 does not.
    bool Contains(const void* address) const noexcept
    {
        const auto at = reinterpret_cast<std::uintptr_t>(address);
        for (int i = 0; i < Found; ++i)
            if (at >= Ranges[i].Begin && at < Ranges[i].End)
                return true;
        return false;
    }
};

// Before its constructor runs it is zeroed, so Found is 0 and Contains answers false.
const SharedMutexCode gSharedMutexCode;
// Set between an interposed std::mutex::lock from a shared-mutex function and its
// pthread_mutex_lock.
thread_local bool tInSharedMutex = false;

void ClearScratch() noexcept
{
    tScratch = ThreadTally{};
}

}  // namespace

ThreadTally* ThisThreadTally() noexcept
{
    if (tSlot == nullptr)
    {
        // The atomic add gives each thread a different index. With 16 slots, the seventeenth claim
        // gets index 16 and returns null.
        const int index = gClaimed.fetch_add(1, std::memory_order_acq_rel);
        if (index >= kMaxThreads)
            return nullptr;
        tSlot = &gTallies[index];
    }
    return tSlot;
}

// A null tally, as from a full table, leaves the window shut, so nothing is counted.
void OpenWindow(ThreadTally* tally) noexcept
{
    ClearScratch();
    tOpen = tally;
}

void CommitWindow() noexcept
{
    ThreadTally* tally = tOpen;
    if (tally == nullptr)
        return;
    tally->Allocations += tScratch.Allocations;
    tally->Frees += tScratch.Frees;
    tally->OtherLocks += tScratch.OtherLocks;
    tally->TryLocks += tScratch.TryLocks;
    tally->MutexLocks += tScratch.MutexLocks;
    tally->SharedMutexLocks += tScratch.SharedMutexLocks;
    for (int i = 0; i < tScratch.SharedMutexCallerCount; ++i)
    {
        bool known = false;
        for (int j = 0; j < tally->SharedMutexCallerCount; ++j)
            known = known || tally->SharedMutexCallers[j] == tScratch.SharedMutexCallers[i];
        // When the table is full a new caller's address is dropped, but its locks are still in
        // SharedMutexLocks.
        if (!known && tally->SharedMutexCallerCount < kMaxCallers)
            tally->SharedMutexCallers[tally->SharedMutexCallerCount++] =
                tScratch.SharedMutexCallers[i];
    }
    for (int i = 0; i < tScratch.MutexCount; ++i)
    {
        bool known = false;
        for (int j = 0; j < tally->MutexCount; ++j)
            known = known || tally->Mutexes[j] == tScratch.Mutexes[i];
        if (known)
            continue;
        // A mutex that finds no room adds one to OtherLocks per commit, however often it was
        // locked in the scratch.
        if (tally->MutexCount < kMaxMutexes)
            tally->Mutexes[tally->MutexCount++] = tScratch.Mutexes[i];
        else
            ++tally->OtherLocks;
    }
    // The window stays open, so without this the next commit would add the same counts again.
    ClearScratch();
}

void CloseWindow() noexcept
{
    tOpen = nullptr;
    ClearScratch();
}

bool WindowOpen() noexcept
{
    return tOpen != nullptr;
}

int TallyCount() noexcept
{
    const int claimed = gClaimed.load(std::memory_order_acquire);
    return claimed < kMaxThreads ? claimed : kMaxThreads;
}

// The index must be below TallyCount(). The fields are not atomic, so read them once the owning
// thread has stopped committing.
const ThreadTally& TallyAt(int index) noexcept
{
    return gTallies[index];
}

void NoteAllocation() noexcept
{
    if (tOpen != nullptr)
        ++tScratch.Allocations;
}

void NoteFree(const void* pointer) noexcept
{
    if (tOpen != nullptr && pointer != nullptr)
        ++tScratch.Frees;
}

bool NoteStdMutexLock(const void* caller) noexcept
{
    // Written on every call, so an ordinary lock also clears a stale mark.
    tInSharedMutex = gSharedMutexCode.Contains(caller);
    return tInSharedMutex;
}

void NoteSharedMutexInternalLock(const void* caller) noexcept
{
    if (tOpen == nullptr)
        return;
    ++tScratch.SharedMutexLocks;
    for (int i = 0; i < tScratch.SharedMutexCallerCount; ++i)
        if (tScratch.SharedMutexCallers[i] == caller)
            return;
    if (tScratch.SharedMutexCallerCount < kMaxCallers)
        tScratch.SharedMutexCallers[tScratch.SharedMutexCallerCount++] = const_cast<void*>(caller);
}

std::string SymbolAt(const void* address)
{
    Dl_info info;
    if (dladdr(address, &info) == 0 || info.dli_sname == nullptr)
        return "?";
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : info.dli_sname;
    // __cxa_demangle returns a malloc'd buffer the caller owns; null is fine here.
    std::free(demangled);
    return name;
}

void NoteMutex(void* mutex) noexcept
{
    // Tested before the window, so the mark is cleared even when nothing is being counted.
    if (tInSharedMutex)
    {
        // Already noted, by caller, in the std::mutex::lock above this call.
        tInSharedMutex = false;
        return;
    }
    if (tOpen == nullptr)
        return;
    ThreadTally* tally = &tScratch;
    ++tally->MutexLocks;
    for (int i = 0; i < tally->MutexCount; ++i)
        if (tally->Mutexes[i] == mutex)
            return;
    // A ninth distinct mutex counts in both MutexLocks and OtherLocks, at each lock.
    if (tally->MutexCount < kMaxMutexes)
        tally->Mutexes[tally->MutexCount++] = mutex;
    else
        ++tally->OtherLocks;
}

void NoteOtherLock() noexcept
{
    if (tOpen != nullptr)
        ++tScratch.OtherLocks;
}

void NoteTryLock() noexcept
{
    if (tOpen != nullptr)
        ++tScratch.TryLocks;
}

}  // namespace rttest
