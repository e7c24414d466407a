// SanitizerAllocationCount.cpp: FailingAllocator's counting half for the ThreadSanitizer build,
// whose runtime defines the allocation operators itself (a second definition would not link).
// The runtime's allocation hook counts instead; failing an allocation is not offered there.
#include "FailingAllocator.hpp"

#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstdlib>

namespace quendrel::test
{
namespace
{

std::atomic<long> g_allocations{0};

void CountAllocation(const volatile void*, std::size_t)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
}

void IgnoreFree(const volatile void*) {}

// The runtime installs a pair only when both hooks are given (with a null free hook it installs
// nothing and says so).
const bool g_installed =
    __sanitizer_install_malloc_and_free_hooks(CountAllocation, IgnoreFree) != 0;

}  // namespace

void FailAllocation(long nth)
{
    if (nth != 0)
        std::abort();  // this build cannot fail an allocation; such tests are not built here
}

bool AllocationFailed()
{
    return false;
}

long AllocationCount()
{
    return g_installed ? g_allocations.load(std::memory_order_relaxed) : 0;
}

}  // namespace quendrel::test
