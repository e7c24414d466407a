// Doorbell: how a streamed client's disk thread waits for work without a fixed poll. The disk
// thread parks on it when its ring gives it nothing to do; the IO side rings it between cycles
// (never inside a driver call), and only when the thread is parked and there is work for it, so
// a ring costs one atomic load in the common case and a futex wake at most once per refill. The
// scheduler's waits for the disk thread (virtual time) use a second doorbell the disk thread
// rings after each block.
#pragma once
#include <atomic>
#include <cstdint>

namespace halhost
{

class Doorbell
{
public:
    // Waiter: sleeps until rung, unless `hasWork` already holds once the waiter is announced
    // (so a ring between the caller's own look and the wait is never missed).
    template <typename HasWork>
    void Wait(HasWork hasWork)
    {
        const std::uint32_t seen = rings_.load(std::memory_order_seq_cst);
        parked_.fetch_add(1, std::memory_order_seq_cst);
        // Pairs with the waker's fence: either it sees this thread parked, or this look sees
        // the work it made visible.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (!hasWork())
            rings_.wait(seen, std::memory_order_seq_cst);
        parked_.fetch_sub(1, std::memory_order_seq_cst);
    }

    // Waker: after making work visible. A system call only when someone is parked.
    void Ring() noexcept
    {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (parked_.load(std::memory_order_seq_cst) == 0)
            return;
        rings_.fetch_add(1, std::memory_order_seq_cst);
        rings_.notify_all();
    }

    bool Parked() const noexcept { return parked_.load(std::memory_order_seq_cst) != 0; }

private:
    std::atomic<std::uint32_t> rings_{0};
    std::atomic<std::uint32_t> parked_{0};
};

}  // namespace halhost
