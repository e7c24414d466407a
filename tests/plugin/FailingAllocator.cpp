// FailingAllocator.cpp: see FailingAllocator.hpp. The replacements pair malloc with free, so
// the sanitizers still see every block.
#include "FailingAllocator.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace quendrel::test
{
namespace
{

std::atomic<long> g_countdown{0};
std::atomic<long> g_allocations{0};
std::atomic<bool> g_failed{false};

void* Allocate(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (g_countdown.load(std::memory_order_relaxed) > 0 &&
        g_countdown.fetch_sub(1, std::memory_order_relaxed) == 1)
    {
        g_failed.store(true, std::memory_order_relaxed);
        throw std::bad_alloc();
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

}  // namespace

void FailAllocation(long nth)
{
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
