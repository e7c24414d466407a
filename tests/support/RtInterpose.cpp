// The allocation and lock functions of this test binary. They take precedence over the C and
// C++ libraries' for everything loaded into the process, the dlopen'd bundle included, and
// note each call in the calling thread's tally while its window is open. Underneath they are
// glibc's own allocator and pthread's locks. Left out under a sanitizer, which owns them.
#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstddef>
#include <new>

#include "support/RtTally.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RT_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers through these macros instead. A compiler that satisfies both tests
// repeats an identical definition, which the preprocessor allows.
#define RT_SANITIZED 1
#endif

#if defined(RT_SANITIZED)

// Nothing in this branch calls the Note functions, so tallies would read zero here. A test can ask
// this before it relies on the counts.
bool rttest::Interposed() noexcept
{
    return false;
}

#else

bool rttest::Interposed() noexcept
{
    return true;
}

// glibc's own entry points, bound by the linker. Calling malloc from the replacements would
// recurse, and finding it with dlsym could itself allocate before the pointer was known.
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

// Notes the request before making it, so an allocation that fails and returns null is counted too.
void* Allocate(std::size_t size) noexcept
{
    rttest::NoteAllocation();
    return __libc_malloc(size);
}

// The block comes from the same glibc heap as Allocate's, which is why Release can free either
// kind.
void* AllocateAligned(std::size_t alignment, std::size_t size) noexcept
{
    rttest::NoteAllocation();
    return __libc_memalign(alignment, size);
}

// Takes null as free and operator delete must: NoteFree leaves it uncounted and glibc ignores it.
void Release(void* pointer) noexcept
{
    rttest::NoteFree(pointer);
    __libc_free(pointer);
}

// Shared by the throwing forms of operator new. A zero size becomes 1 because operator new must
// return a non-null pointer, while malloc(0) may return null.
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

// RTLD_NEXT searches the objects loaded after this one, so the result is the library's function
// and not the replacement of the same name below. Null when there is none.
template <typename Function>
Function Next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using MutexFunction = int (*)(pthread_mutex_t*);
using StdMutexFunction = void (*)(void*);
using RwFunction = int (*)(pthread_rwlock_t*);

// Resolved before main, while one thread runs; dlsym itself takes no pthread mutex.
MutexFunction gMutexLock = Next<MutexFunction>("pthread_mutex_lock");
// These pointers stay writable because a lock function may be called from another static
// initializer before this one has run. The wrapper then finds null and does the lookup itself.
MutexFunction gMutexTryLock = Next<MutexFunction>("pthread_mutex_trylock");
RwFunction gReadLock = Next<RwFunction>("pthread_rwlock_rdlock");
RwFunction gWriteLock = Next<RwFunction>("pthread_rwlock_wrlock");
RwFunction gTryReadLock = Next<RwFunction>("pthread_rwlock_tryrdlock");
RwFunction gTryWriteLock = Next<RwFunction>("pthread_rwlock_trywrlock");
constexpr const char* kStdMutexLock = "_ZNSt3__15mutex4lockEv";
StdMutexFunction gStdMutexLock = Next<StdMutexFunction>(kStdMutexLock);

}  // namespace

extern "C"
{
    void* malloc(std::size_t size)
    {
        return Allocate(size);
    }

    // Goes to glibc directly, not through Allocate, so that glibc does the zeroing and the
    // overflow check on count times size. It therefore notes the allocation itself.
    void* calloc(std::size_t count, std::size_t size)
    {
        rttest::NoteAllocation();
        return __libc_calloc(count, size);
    }

    // Counts as one allocation whether the block grows in place, moves or is released. No free is
    // noted for the old block.
    void* realloc(void* pointer, std::size_t size)
    {
        rttest::NoteAllocation();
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

    // Reports failure through its return value, not errno, and writes the output pointer only on
    // success.
    int posix_memalign(void** out, std::size_t alignment, std::size_t size)
    {
        void* p = AllocateAligned(alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *out = p;
        return 0;
    }

    int pthread_mutex_lock(pthread_mutex_t* mutex)
    {
        // Noted before locking, so a call that then waits is already counted. This must run on
        // every call, window open or not, because NoteMutex also clears the mark left by
        // StdMutexLock.
        rttest::NoteMutex(mutex);
        if (gMutexLock == nullptr)
            gMutexLock = Next<MutexFunction>("pthread_mutex_lock");
        return gMutexLock(mutex);
    }

    // Tallied like a blocking lock, under MutexLocks and not TryLocks, even when the mutex turns
    // out to be busy.
    int pthread_mutex_trylock(pthread_mutex_t* mutex)
    {
        rttest::NoteMutex(mutex);
        if (gMutexTryLock == nullptr)
            gMutexTryLock = Next<MutexFunction>("pthread_mutex_trylock");
        return gMutexTryLock(mutex);
    }

    int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
    {
        // A read lock can wait for a writer, so it goes with the blocking locks; the two try forms
        // below are tallied apart.
        rttest::NoteOtherLock();
        if (gReadLock == nullptr)
            gReadLock = Next<RwFunction>("pthread_rwlock_rdlock");
        return gReadLock(lock);
    }

    int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
    {
        rttest::NoteOtherLock();
        if (gWriteLock == nullptr)
            gWriteLock = Next<RwFunction>("pthread_rwlock_wrlock");
        return gWriteLock(lock);
    }

    int pthread_rwlock_tryrdlock(pthread_rwlock_t* lock)
    {
        rttest::NoteTryLock();
        if (gTryReadLock == nullptr)
            gTryReadLock = Next<RwFunction>("pthread_rwlock_tryrdlock");
        return gTryReadLock(lock);
    }

    int pthread_rwlock_trywrlock(pthread_rwlock_t* lock)
    {
        rttest::NoteTryLock();
        if (gTryWriteLock == nullptr)
            gTryWriteLock = Next<RwFunction>("pthread_rwlock_trywrlock");
        return gTryWriteLock(lock);
    }

    // libc++'s std::mutex::lock(), replaced so that its caller can be seen: libc++'s
    // std::shared_mutex functions lock their internal mutex through it, and so does any
    // std::mutex. The pthread_mutex_lock underneath is then counted as one or the other.
    void StdMutexLock(void* self) __asm__("_ZNSt3__15mutex4lockEv");
    void StdMutexLock(void* self)
    {
        // Must be read in this function itself: it is the address the call returns to, which lies
        // inside the code of whoever called lock().
        const void* caller = __builtin_return_address(0);
        // NoteStdMutexLock runs for every caller since it sets or clears the thread's mark, and it
        // must come before the real lock, whose pthread_mutex_lock reads that mark.
        if (rttest::NoteStdMutexLock(caller))
            rttest::NoteSharedMutexInternalLock(caller);
        if (gStdMutexLock == nullptr)
            gStdMutexLock = Next<StdMutexFunction>(kStdMutexLock);
        gStdMutexLock(self);
    }

}  // extern "C"

// Plain malloc/free underneath; GCC cannot see that the pairs match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    return NewOrThrow(size);
}
void* operator new[](std::size_t size)
{
    return NewOrThrow(size);
}
// The nothrow forms hand back null on failure, so they use Allocate directly instead of
// NewOrThrow.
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
// The size is not needed, as glibc finds it from the block. The sized and aligned forms are all
// replaced so that each delete is counted once.
void operator delete(void* p, std::size_t) noexcept
{
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    Release(p);
}
// Aligned blocks need no separate release: memory from __libc_memalign goes back through
// __libc_free like any other.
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
