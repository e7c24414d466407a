// ControlThread: how the host reacts to what the plug-in tells it. The plug-in reports from any
// of its threads into an EventQueue (EventQueue.hpp); the control thread takes the events one at
// a time and handles each outside any plug-in call. The queue's owner creates and stops the
// thread; WaitIdle from any other thread.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "session/EventQueue.hpp"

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

    // Ends the thread after the event being handled; those still queued are dropped. Safe to
    // call twice.
    void Stop();

    // Waits until every event pushed before the call has been handled; false on timeout.
    bool WaitIdle(std::chrono::milliseconds bound);
    // Waits until every event pushed so far has been handled and handling them brought no
    // other; false on timeout.
    bool WaitQuiet(std::chrono::milliseconds bound);

private:
    void Loop();

    EventQueue& events_;
    Handler handler_;
    std::thread thread_;
};

}  // namespace halhost
