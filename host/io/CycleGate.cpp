/*
 * Parks runners between cycles by a counted handshake under mutex_, with requested_ as its
 * lock-free hint and pending_ as the state the waits test.
 */
#include "io/CycleGate.hpp"

namespace halhost
{

void CycleGate::Enter()
{
    std::unique_lock lock(mutex_);
    // A runner that arrives during work waits here uncounted, so it cannot start a cycle under it.
    changed_.wait(lock, [this] { return !pending_; });
    ++active_;
}

void CycleGate::CheckPoint()
{
    if (!requested_.load(std::memory_order_acquire))
        return;
    std::unique_lock lock(mutex_);
    ++parked_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !pending_; });
    --parked_;
}

void CycleGate::Leave()
{
    std::lock_guard lock(mutex_);
    --active_;
    changed_.notify_all();
}

void CycleGate::RunBetweenCycles(const std::function<void()>& work)
{
    std::lock_guard one(workMutex_);
    {
        std::unique_lock lock(mutex_);
        pending_ = true;
        requested_.store(true, std::memory_order_release);
        // With no runner inside, 0 == 0 lets the work start at once.
        changed_.wait(lock, [this] { return parked_ == active_; });
    }
    try
    {
        work();
    }
    catch (...)
    {
        // The gate must open on an exception too, or the parked runners would wait for ever.
        std::lock_guard lock(mutex_);
        pending_ = false;
        requested_.store(false, std::memory_order_release);
        changed_.notify_all();
        throw;
    }
    std::lock_guard lock(mutex_);
    pending_ = false;
    requested_.store(false, std::memory_order_release);
    changed_.notify_all();
}

}  // namespace halhost
