// RtTally: what a thread did while its window was open, counted by the replaced allocation and
// lock functions of a test binary that links RtInterpose.cpp (the real-time cycle test, the
// streamed-IO test). A thread counts only while its window is open; the cycle test's
// CycleWindow opens it at a cycle's first driver call and commits what was counted at each
// operation's end, so a cycle spans its first driver call to its last and what the thread does
// after that (sleeping, the cycle gate, thread exit) is dropped. Every record lives in a
// fixed table, so counting itself never allocates or locks. OpenWindow, CommitWindow,
// CloseWindow and the Note* functions are real-time safe.
#pragma once
#include <cstdint>
#include <string>

namespace rttest
{

constexpr int kMaxThreads = 16;
constexpr int kMaxMutexes = 8;
constexpr int kMaxCallers = 8;

struct ThreadTally
{
    std::uint32_t Device = 0;  // the device whose cycles this thread ran
    long Cycles = 0;
    long Allocations = 0;  // malloc, calloc, realloc, aligned forms, operator new
    long Frees = 0;        // free of a non-null pointer, operator delete
    long OtherLocks = 0;   // blocking rwlocks, and mutexes beyond kMaxMutexes distinct ones
    // pthread_rwlock_tryrdlock/trywrlock: never wait (the kit's object lookup takes a shared
    // try-lock per driver call and answers BadObject rather than wait for a writer).
    long TryLocks = 0;
    long MutexLocks = 0;  // pthread_mutex_lock/trylock calls but the shared-mutex ones below
    void* Mutexes[kMaxMutexes] = {};
    int MutexCount = 0;  // distinct mutexes locked
    // std::mutex::lock called from inside libc++'s std::shared_mutex functions: its internal
    // mutex, which libc++ (macOS's C++ library) takes for every shared try-lock and unlock.
    // Told apart by the caller's address, not counted among the mutexes above.
    long SharedMutexLocks = 0;
    void* SharedMutexCallers[kMaxCallers] = {};  // distinct return addresses, named afterwards
    int SharedMutexCallerCount = 0;
};

// The calling thread's tally (claimed on first use; null when the table is full).
ThreadTally* ThisThreadTally() noexcept;
// Starts counting on the calling thread for `tally`, dropping anything not yet committed.
void OpenWindow(ThreadTally* tally) noexcept;
// Adds what was counted since the last commit to the open window's tally.
void CommitWindow() noexcept;
// Stops counting; what was not committed is dropped.
void CloseWindow() noexcept;
bool WindowOpen() noexcept;

// Every tally claimed so far, in claiming order.
int TallyCount() noexcept;
const ThreadTally& TallyAt(int index) noexcept;

// Called by the replaced functions.
void NoteAllocation() noexcept;
void NoteFree(const void* pointer) noexcept;
void NoteMutex(void* mutex) noexcept;
// std::mutex::lock from `caller`; true when the caller is one of libc++'s std::shared_mutex
// functions, so that the pthread_mutex_lock underneath is the shared mutex's internal lock.
bool NoteStdMutexLock(const void* caller) noexcept;
void NoteSharedMutexInternalLock(const void* caller) noexcept;
void NoteOtherLock() noexcept;
void NoteTryLock() noexcept;

// The name of the function at `address` (for the shared-mutex callers; not real-time safe).
std::string SymbolAt(const void* address);

// Whether this binary replaced the functions (not under a sanitizer, whose runtime owns them).
bool Interposed() noexcept;

}  // namespace rttest
