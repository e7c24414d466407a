// CycleGate: lets the control thread run work between IO cycles, never during one. Each IO
// runner thread (one per device in real time, the one scheduler in virtual time) calls Enter
// before its first cycle, CheckPoint between cycles and Leave after its last; the control
// thread calls RunBetweenCycles, which waits until every runner is parked between cycles. The
// runners' fast path is one atomic load.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace halhost
{

class CycleGate
{
public:
    // Runner side.
    void Enter();
    // Between cycles: returns at once unless work is waiting; then waits until it is done.
    void CheckPoint();
    void Leave();

    // Control side: runs `work` while the runner is outside any cycle (at once when the runner
    // is not running). Work from several callers runs one at a time.
    void RunBetweenCycles(const std::function<void()>& work);

private:
    std::atomic<bool> requested_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::mutex workMutex_;  // one piece of work at a time
    int active_ = 0;        // runners inside Enter..Leave; guarded by mutex_
    int parked_ = 0;        // runners waiting in CheckPoint; guarded by mutex_
    bool pending_ = false;  // guarded by mutex_
};

}  // namespace halhost
