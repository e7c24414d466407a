#include "session/ControlThread.hpp"

#include "core/TerminalText.hpp"

#include <cstdio>
#include <exception>

namespace halhost
{

ControlThread::ControlThread(EventQueue& events, Handler handler)
    : events_(events), handler_(std::move(handler)), thread_([this] { Loop(); })
{
}

ControlThread::~ControlThread()
{
    Stop();
}

void ControlThread::Stop()
{
    if (!thread_.joinable())
        return;
    HostEvent stop;
    stop.What = HostEvent::Kind::Stop;
    events_.Push(std::move(stop));
    thread_.join();
}

bool ControlThread::WaitIdle(std::chrono::milliseconds bound)
{
    const std::uint64_t target = events_.Pushed();
    std::unique_lock lock(mutex_);
    return handledChanged_.wait_for(lock, bound, [&] { return handled_ >= target; });
}

bool ControlThread::WaitQuiet(std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock lock(mutex_);
    for (;;)
    {
        const std::uint64_t target = events_.Pushed();
        if (!handledChanged_.wait_until(lock, deadline, [&] { return handled_ >= target; }))
            return false;
        if (events_.Pushed() == target)
            return true;
    }
}

void ControlThread::Loop()
{
    for (;;)
    {
        HostEvent event = events_.Pop();
        const bool stop = event.What == HostEvent::Kind::Stop;
        if (!stop)
        {
            try
            {
                handler_(event);
            }
            catch (const std::exception& e)
            {
                PrintMessage(e.what());
            }
        }
        {
            std::lock_guard lock(mutex_);
            ++handled_;
        }
        handledChanged_.notify_all();
        if (stop)
            return;
    }
}

}  // namespace halhost
