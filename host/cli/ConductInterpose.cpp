// hal-host's allocation and lock functions. They take precedence over the C and C++ libraries'
// for everything in the process, the dlopen'd bundle included (the executable exports them),
// and tell io/IoConduct what the IO thread does inside a driver call; underneath they are
// glibc's allocator and pthread's and libc++'s locks. Outside a window each costs one
// thread-local test. Left out under a sanitizer, whose runtime owns these functions.
#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstddef>
#include <new>

#include "io/IoConduct.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CONDUCT_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CONDUCT_SANITIZED 1
#endif

#if !defined(CONDUCT_SANITIZED)

extern "C"
{
    void* __libc_malloc(std::size_t size);
    void* __libc_calloc(std::size_t count, std::size_t size);
    void* __libc_realloc(void* pointer, std::size_t size);
    void* __libc_memalign(std::size_t alignment, std::size_t size);
    void __libc_free(void* pointer);
}

namespace
{

namespace conduct = halhost::conduct;
using conduct::LockKind;

template <typename Function>
Function Next(const char* name) noexcept
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// noexcept, as glibc declares them: the replaced functions, noexcept too, then tail-call them
// with no terminate handler (and so no frame of their own) around the call.
using MutexFunction = int (*)(pthread_mutex_t*) noexcept;
using RwFunction = int (*)(pthread_rwlock_t*) noexcept;
using MemberFunction = void (*)(void*);
using MemberTryFunction = bool (*)(void*);

constexpr const char* kRecursiveLock = "_ZNSt3__115recursive_mutex4lockEv";
constexpr const char* kRecursiveTryLock = "_ZNSt3__115recursive_mutex8try_lockEv";
constexpr const char* kTryLockShared = "_ZNSt3__119__shared_mutex_base15try_lock_sharedEv";
constexpr const char* kUnlockShared = "_ZNSt3__119__shared_mutex_base13unlock_sharedEv";

// Resolved before main, while one thread runs; a lock taken before that resolves its own
// (no function-local static here: its guard would take a lock in the middle of one).
MutexFunction gMutexLock = Next<MutexFunction>("pthread_mutex_lock");
MutexFunction gMutexTryLock = Next<MutexFunction>("pthread_mutex_trylock");
RwFunction gReadLock = Next<RwFunction>("pthread_rwlock_rdlock");
RwFunction gWriteLock = Next<RwFunction>("pthread_rwlock_wrlock");
RwFunction gTryReadLock = Next<RwFunction>("pthread_rwlock_tryrdlock");
RwFunction gTryWriteLock = Next<RwFunction>("pthread_rwlock_trywrlock");
MemberFunction gRecursiveLock = Next<MemberFunction>(kRecursiveLock);
MemberTryFunction gRecursiveTryLock = Next<MemberTryFunction>(kRecursiveTryLock);
MemberTryFunction gTryLockShared = Next<MemberTryFunction>(kTryLockShared);
MemberFunction gUnlockShared = Next<MemberFunction>(kUnlockShared);
[[maybe_unused]] const bool gNoted = (conduct::NoteInterposed(), true);

template <typename Function, typename... Args>
[[gnu::noinline, gnu::cold]] auto ResolveAndCall(Function& function, const char* name, Args... args)
{
    function = Next<Function>(name);
    return function(args...);
}

// The real function, resolved here only when a lock is taken before the initialisers ran.
// Not noexcept: the call out of it then needs no handler around it.
template <typename Function, typename... Args>
inline auto CallReal(Function& function, const char* name, Args... args)
{
    if (__builtin_expect(function == nullptr, 0))
        return ResolveAndCall(function, name, args...);
    return function(args...);
}

conduct::ThreadState& State() noexcept
{
    return conduct::tState;
}

// Takes a lock already counted with lock counting off, so the locks underneath it are not
// counted again, and measures a wait for it when it is the kit's: a free lock is taken by the
// try, without a system call.
template <typename Try, typename Lock>
void TakeCounted(bool kit, Try tryLock, Lock lock)
{
    conduct::ThreadState& state = State();
    halhost::ConductCounts* counts = state.Locks;
    state.Locks = nullptr;
    if (!kit)
        lock();
    else if (!tryLock())
    {
        const long before = conduct::VoluntarySwitches();
        lock();
        conduct::NoteKitLockWait(counts, conduct::VoluntarySwitches() - before);
    }
    state.Locks = counts;
}

// The counted paths, out of line so the plain ones stay a test and a jump.
[[gnu::noinline]] int MutexLockCounted(pthread_mutex_t* mutex)
{
    if (!State().Lookup)
    {
        conduct::NoteLock(LockKind::Plain, mutex);
        return CallReal(gMutexLock, "pthread_mutex_lock", mutex);
    }
    // The internal mutex of a look-up (counted by the look-up).
    int status = 0;
    TakeCounted(
        true,
        [&] { return (status = CallReal(gMutexTryLock, "pthread_mutex_trylock", mutex)) == 0; },
        [&] { status = CallReal(gMutexLock, "pthread_mutex_lock", mutex); });
    return status;
}

[[gnu::noinline]] void RecursiveLockCounted(void* self)
{
    const bool kit = conduct::NoteLock(LockKind::Recursive, self);
    TakeCounted(
        kit, [&] { return CallReal(gRecursiveTryLock, kRecursiveTryLock, self); },
        [&] { CallReal(gRecursiveLock, kRecursiveLock, self); });
}

// A look-up, counted once; its internal mutex is taken underneath (MutexLockCounted).
template <typename Function>
auto LookupCounted(Function& function, const char* name, void* self)
{
    conduct::ThreadState& state = State();
    ++state.Locks->KitLookupLocks;
    state.Lookup = true;
    struct Restore
    {
        conduct::ThreadState& State;
        ~Restore() { State.Lookup = false; }
    } restore{state};
    return CallReal(function, name, self);
}

void* Allocate(std::size_t size) noexcept
{
    conduct::NoteAllocation();
    return __libc_malloc(size);
}

void* AllocateAligned(std::size_t alignment, std::size_t size) noexcept
{
    conduct::NoteAllocation();
    return __libc_memalign(alignment, size);
}

void Release(void* pointer) noexcept
{
    if (pointer != nullptr)
        conduct::NoteFree();
    __libc_free(pointer);
}

void* NewOrThrow(std::size_t size)
{
    if (void* p = Allocate(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* NewAlignedOrThrow(std::size_t size, std::align_val_t alignment)
{
    if (void* p = AllocateAligned(static_cast<std::size_t>(alignment), size ? size : 1))
        return p;
    throw std::bad_alloc();
}

}  // namespace

extern "C"
{
    void* malloc(std::size_t size)
    {
        return Allocate(size);
    }

    void* calloc(std::size_t count, std::size_t size)
    {
        conduct::NoteAllocation();
        return __libc_calloc(count, size);
    }

    void* realloc(void* pointer, std::size_t size)
    {
        conduct::NoteAllocation();
        return __libc_realloc(pointer, size);
    }

    void free(void* pointer)
    {
        Release(pointer);
    }

    void* aligned_alloc(std::size_t alignment, std::size_t size)
    {
        return AllocateAligned(alignment, size);
    }

    void* memalign(std::size_t alignment, std::size_t size)
    {
        return AllocateAligned(alignment, size);
    }

    int posix_memalign(void** out, std::size_t alignment, std::size_t size)
    {
        void* p = AllocateAligned(alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *out = p;
        return 0;
    }

    // Outside a window each replaced lock function is a test and a jump to the real one: the
    // kit takes dozens of locks a cycle, so that path is all a plain run pays.
    int pthread_mutex_lock(pthread_mutex_t* mutex)
    {
        if (__builtin_expect(conduct::CountingLocks(), 0))
            return MutexLockCounted(mutex);
        return CallReal(gMutexLock, "pthread_mutex_lock", mutex);
    }

    int pthread_mutex_trylock(pthread_mutex_t* mutex)
    {
        if (conduct::CountingLocks() && !State().Lookup)
            conduct::NoteLock(LockKind::Plain, mutex);
        return CallReal(gMutexTryLock, "pthread_mutex_trylock", mutex);
    }

    int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
    {
        conduct::NoteLock(LockKind::Plain, lock);
        return CallReal(gReadLock, "pthread_rwlock_rdlock", lock);
    }

    int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
    {
        conduct::NoteLock(LockKind::Plain, lock);
        return CallReal(gWriteLock, "pthread_rwlock_wrlock", lock);
    }

    int pthread_rwlock_tryrdlock(pthread_rwlock_t* lock)
    {
        conduct::NoteLock(LockKind::Plain, lock);
        return CallReal(gTryReadLock, "pthread_rwlock_tryrdlock", lock);
    }

    int pthread_rwlock_trywrlock(pthread_rwlock_t* lock)
    {
        conduct::NoteLock(LockKind::Plain, lock);
        return CallReal(gTryWriteLock, "pthread_rwlock_trywrlock", lock);
    }

    // libc++'s std::recursive_mutex::lock and the two std::shared_mutex functions the kit's
    // object look-ups use, replaced so that the lock underneath is known for what it is.
    void RecursiveLock(void* self) __asm__("_ZNSt3__115recursive_mutex4lockEv");
    void RecursiveLock(void* self)
    {
        if (__builtin_expect(conduct::CountingLocks(), 0))
            return RecursiveLockCounted(self);
        return CallReal(gRecursiveLock, kRecursiveLock, self);
    }

    bool TryLockShared(void* self) __asm__("_ZNSt3__119__shared_mutex_base15try_lock_sharedEv");
    bool TryLockShared(void* self)
    {
        if (__builtin_expect(!conduct::CountingLocks(), 1))
            return CallReal(gTryLockShared, kTryLockShared, self);
        return LookupCounted(gTryLockShared, kTryLockShared, self);
    }

    void UnlockShared(void* self) __asm__("_ZNSt3__119__shared_mutex_base13unlock_sharedEv");
    void UnlockShared(void* self)
    {
        if (__builtin_expect(!conduct::CountingLocks(), 1))
            return CallReal(gUnlockShared, kUnlockShared, self);
        return LookupCounted(gUnlockShared, kUnlockShared, self);
    }

}  // extern "C"

// Plain malloc/free underneath.
void* operator new(std::size_t size)
{
    return NewOrThrow(size);
}
void* operator new[](std::size_t size)
{
    return NewOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size ? size : 1);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return NewAlignedOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return NewAlignedOrThrow(size, alignment);
}
void operator delete(void* p) noexcept
{
    Release(p);
}
void operator delete[](void* p) noexcept
{
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    Release(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    Release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    Release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    Release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    Release(p);
}

#endif
