// ControlThread: the host's thread that reacts to what the plug-in reported (queued in an
// EventQueue), one event at a time and never inside a plug-in call. Created and stopped by the
// owner of the session; WaitIdle may be called from any other thread.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "plugin/EventQueue.hpp"

namespace halhost
{

class ControlThread
{
public:
    using Handler = std::function<void(const HostEvent&)>;

    ControlThread(EventQueue& events, Handler handler);
    ControlThread(const ControlThread&) = delete;
    ControlThread& operator=(const ControlThread&) = delete;
    ~ControlThread();

    // Ends the thread after the events queued so far. Safe to call twice.
    void Stop();

    // Waits until every event pushed before the call has been handled; false on timeout.
    bool WaitIdle(std::chrono::milliseconds bound);

    // How many events have been handled.
    std::uint64_t Handled() const;

private:
    void Loop();

    EventQueue& events_;
    Handler handler_;
    mutable std::mutex mutex_;
    std::condition_variable handledChanged_;
    std::uint64_t handled_ = 0;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace halhost
