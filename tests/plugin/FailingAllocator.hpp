// FailingAllocator: replaces the process's global operator new so that a test can make one
// chosen allocation fail, as when memory runs out, or count allocations (on every thread, the C
// allocator's too).
#pragma once

namespace quendrel::test
{

// The nth allocation from now (1 = the next) throws std::bad_alloc; 0 disarms.
void FailAllocation(long nth);

// Whether the allocation chosen by the last FailAllocation has thrown.
bool AllocationFailed();

// Allocations made so far, on all threads: operator new and the C allocator (malloc, calloc,
// realloc, the aligned forms).
long AllocationCount();

}  // namespace quendrel::test
