#include "support/RtTally.hpp"

#include <atomic>

namespace rttest
{
namespace
{

ThreadTally gTallies[kMaxThreads];
std::atomic<int> gClaimed{0};
thread_local ThreadTally* tSlot = nullptr;
thread_local ThreadTally* tOpen = nullptr;  // where commits go
thread_local ThreadTally tScratch;          // counted, not yet committed

void ClearScratch() noexcept
{
    tScratch = ThreadTally{};
}

}  // namespace

ThreadTally* ThisThreadTally() noexcept
{
    if (tSlot == nullptr)
    {
        const int index = gClaimed.fetch_add(1, std::memory_order_acq_rel);
        if (index >= kMaxThreads)
            return nullptr;
        tSlot = &gTallies[index];
    }
    return tSlot;
}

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
    for (int i = 0; i < tScratch.MutexCount; ++i)
    {
        bool known = false;
        for (int j = 0; j < tally->MutexCount; ++j)
            known = known || tally->Mutexes[j] == tScratch.Mutexes[i];
        if (known)
            continue;
        if (tally->MutexCount < kMaxMutexes)
            tally->Mutexes[tally->MutexCount++] = tScratch.Mutexes[i];
        else
            ++tally->OtherLocks;
    }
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

void NoteMutex(void* mutex) noexcept
{
    if (tOpen == nullptr)
        return;
    ThreadTally* tally = &tScratch;
    ++tally->MutexLocks;
    for (int i = 0; i < tally->MutexCount; ++i)
        if (tally->Mutexes[i] == mutex)
            return;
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
