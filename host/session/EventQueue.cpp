#include "session/EventQueue.hpp"

namespace halhost
{

void EventQueue::Push(HostEvent event)
{
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        ++pushed_;
    }
    ready_.notify_all();
}

HostEvent EventQueue::Pop()
{
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !events_.empty(); });
    HostEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

std::optional<HostEvent> EventQueue::TryPop()
{
    std::lock_guard lock(mutex_);
    if (events_.empty())
        return std::nullopt;
    HostEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

std::size_t EventQueue::Waiting() const
{
    std::lock_guard lock(mutex_);
    return events_.size();
}

std::uint64_t EventQueue::Pushed() const
{
    std::lock_guard lock(mutex_);
    return pushed_;
}

}  // namespace halhost
