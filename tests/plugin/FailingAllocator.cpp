// FailingAllocator.cpp: see FailingAllocator.hpp. The replacements pair malloc with free, so
// the sanitizers still see every block. Counting covers the C allocator too: without a
// sanitizer the malloc family is replaced here (over glibc's own); under AddressSanitizer, which
// owns malloc, the runtime's allocation hook counts instead (operator new included, as it
// allocates through malloc).
#include "FailingAllocator.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Each operator new replaced here goes through Allocate, which runs the countdown set by
// FailAllocation and then takes the block from RawMalloc. The replaced malloc family touches only
// the counter, so an armed failure is spent on operator new and never on a direct malloc. The
// state is three process-wide atomics, shared by all threads. An allocation must be counted in one
// place only, by the hook or by a call to Count, and this macro decides which.
#define QUENDREL_ASAN 1
#endif
#endif

#if defined(QUENDREL_ASAN)
#include <sanitizer/allocator_interface.h>
#else
extern "C"
{
    void* __libc_malloc(std::size_t size);
    void* __libc_calloc(std::size_t count, std::size_t size);
    void* __libc_realloc(void* pointer, std::size_t size);
    void* __libc_memalign(std::size_t alignment, std::size_t size);
}
#endif

namespace quendrel::test
{
namespace
{

// Above zero means armed, anything else means off. Two threads may both see 1 and leave -1 behind,
// which still reads as off.
std::atomic<long> g_countdown{0};
std::atomic<long> g_allocations{0};
std::atomic<bool> g_failed{false};

void Count()
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
}

#if defined(QUENDREL_ASAN)
void CountHook(const volatile void*, std::size_t)
{
    Count();
}
void IgnoreFree(const volatile void*) {}
// The runtime installs a pair only when both hooks are given.
const bool g_hooked = __sanitizer_install_malloc_and_free_hooks(CountHook, IgnoreFree) != 0;
void* RawMalloc(std::size_t size)
{
    return std::malloc(size);  // counted by the hook
}
#else
// Must call glibc's own entry point: std::malloc is the replacement further down, which calls this
// function and would recurse without end.
void* RawMalloc(std::size_t size)
{
    Count();
    return __libc_malloc(size);
}
#endif

void* Allocate(std::size_t size)
{
    // After FailAllocation(3) three calls get 3, 2 and 1 back from fetch_sub, and the third
    // throws. Only one thread can get the 1, so one arming fails one allocation. The throw comes
    // before RawMalloc, so the failed request is not counted.
    if (g_countdown.load(std::memory_order_relaxed) > 0 &&
        g_countdown.fetch_sub(1, std::memory_order_relaxed) == 1)
    {
        g_failed.store(true, std::memory_order_relaxed);
        throw std::bad_alloc();
    }
    // operator new may not return null even for zero bytes, but malloc(0) may, and that would be
    // taken for exhaustion.
    void* block = RawMalloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

}  // namespace

void FailAllocation(long nth)
{
    // Forgets the previous failure, so AllocationFailed answers for this arming.
    g_failed.store(false, std::memory_order_relaxed);
    g_countdown.store(nth, std::memory_order_relaxed);
}

bool AllocationFailed()
{
    return g_failed.load(std::memory_order_relaxed);
}

long AllocationCount()
{
    return g_allocations.load(std::memory_order_relaxed);
}

}  // namespace quendrel::test

#if !defined(QUENDREL_ASAN)
extern "C"
{
    void* malloc(std::size_t size)
    {
        return quendrel::test::RawMalloc(size);
    }

    void* calloc(std::size_t count, std::size_t size)
    {
        quendrel::test::Count();
        return __libc_calloc(count, size);
    }

    void* realloc(void* pointer, std::size_t size)
    {
        quendrel::test::Count();
        return __libc_realloc(pointer, size);
    }

    void* aligned_alloc(std::size_t alignment, std::size_t size)
    {
        quendrel::test::Count();
        return __libc_memalign(alignment, size);
    }

    void* memalign(std::size_t alignment, std::size_t size)
    {
        quendrel::test::Count();
        return __libc_memalign(alignment, size);
    }

    int posix_memalign(void** out, std::size_t alignment, std::size_t size)
    {
        quendrel::test::Count();
        void* block = __libc_memalign(alignment, size);
        // The error is the return value, and *out keeps its old value.
        if (block == nullptr)
            return ENOMEM;
        *out = block;
        return 0;
    }
}
#endif

void* operator new(std::size_t size)
{
    return quendrel::test::Allocate(size);
}

void* operator new[](std::size_t size)
{
    return quendrel::test::Allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return quendrel::test::Allocate(size);
    }
    catch (...)
    {
        // An exception leaving a noexcept function would end the process, so an injected failure
        // becomes null here. AllocationFailed still reports it.
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return quendrel::test::Allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

// The size is not needed, as free works from the address alone.
void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}
