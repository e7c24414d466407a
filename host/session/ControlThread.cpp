/*
 * Runs a handler over queued events on one dedicated thread: the loop pops an event, handles it
 * and reports it done, until a Stop comes out.
 */
#include "session/ControlThread.hpp"

#include "core/TerminalText.hpp"

#include <cstdio>
#include <exception>

namespace halhost
{

// The thread starts in the initializer, which works because thread_ is declared last: events_ and
// handler_ are set before Loop reads them.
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
    // What still waits is dropped: the event being handled is the last.
    events_.Close();
    thread_.join();
}

bool ControlThread::WaitIdle(std::chrono::milliseconds bound)
{
    return events_.WaitIdle(bound);
}

bool ControlThread::WaitQuiet(std::chrono::milliseconds bound)
{
    return events_.WaitQuiet(bound);
}

void ControlThread::Loop()
{
    for (;;)
    {
        HostEvent event = events_.Pop();
        if (event.What == HostEvent::Kind::Stop)
        {
            events_.Handled();
            return;
        }
        try
        {
            handler_(event);
        }
        catch (const std::exception& e)
        {
            PrintMessage(e.what());
        }
        // Reached after a caught exception too; otherwise WaitIdle would count this event as still
        // under way.
        events_.Handled();
    }
}

}  // namespace halhost
