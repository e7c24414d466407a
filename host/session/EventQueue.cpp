/*
 * Passes reports from the threads that push them to the one that pops, with a single mutex over
 * the deque, the counters and the arrival ring. Push numbers a report, then folds it into a
 * waiting entry, queues it or drops it. Pop marks its entry's number as under way until Handled
 * clears it, and the idle waits compare these numbers with a target. The popping thread must
 * therefore call Handled before its next Pop.
 */
#include "session/EventQueue.hpp"

#include <algorithm>

namespace halhost
{
namespace
{

bool SameAddress(const AudioObjectPropertyAddress& a, const AudioObjectPropertyAddress& b)
{
    return a.mSelector == b.mSelector && a.mScope == b.mScope && a.mElement == b.mElement;
}

}  // namespace

bool EventCounts::Storm() const
{
    // Strictly above: 1000 arrivals spread over exactly one second give 1000.0 and no storm, over
    // half a second 2000.0 and a storm.
    return PeakPerSecond > static_cast<double>(EventQueue::kStormCount);
}

void EventQueue::NoteArrival(AudioObjectID object)
{
    const auto now = std::chrono::steady_clock::now();
    // The slot about to be overwritten holds the arrival kStormCount pushes ago.
    const auto oldest = arrivals_[nextArrival_];
    arrivals_[nextArrival_] = now;
    nextArrival_ = (nextArrival_ + 1) % kStormCount;
    // Push has already counted this arrival, so up to 1000 the slot just read was still unset. The
    // 1001st is the first to overwrite a real time, that of the first arrival.
    if (counts_.Pushed <= kStormCount)
        return;
    const double seconds = std::chrono::duration<double>(now - oldest).count();
    // kStormCount arrivals after that one in `seconds`; within a nanosecond counts as one.
    const double rate = static_cast<double>(kStormCount) / std::max(seconds, 1e-9);
    if (rate > counts_.PeakPerSecond)
    {
        counts_.PeakPerSecond = rate;
        counts_.PeakObject = object;
    }
}

bool EventQueue::Fold(const HostEvent& event)
{
    if (event.What != HostEvent::Kind::PropertiesChanged)
        return false;
    // The merged entry keeps its place and its Sequence, so a change can join an entry that waits
    // ahead of a configuration change pushed in between.
    for (auto it = events_.rbegin(); it != events_.rend(); ++it)
    {
        HostEvent& waiting = it->Event;
        if (waiting.What != HostEvent::Kind::PropertiesChanged || waiting.Object != event.Object)
            continue;
        // Empty Reports stand for one each, so they are filled with ones before counting. From
        // here both vectors grow together and share indices.
        waiting.Reports.resize(waiting.Addresses.size(), 1);
        for (const AudioObjectPropertyAddress& address : event.Addresses)
        {
            const auto known = std::find_if(waiting.Addresses.begin(), waiting.Addresses.end(),
                                            [&](const AudioObjectPropertyAddress& a)
                                            { return SameAddress(a, address); });
            if (known != waiting.Addresses.end())
            {
                std::uint32_t& reports = waiting.Reports[known - waiting.Addresses.begin()];
                // Adds 1 or 0, so the count stays at UINT32_MAX instead of wrapping to zero.
                reports += reports < UINT32_MAX;
                continue;
            }
            // A full entry ends the fold at the first new address. Returning true keeps Push from
            // queuing the event on its own, and it counts as dropped, not coalesced.
            if (waiting.Addresses.size() >= kMostAddresses)
            {
                ++counts_.Dropped;
                return true;
            }
            waiting.Addresses.push_back(address);
            waiting.Reports.push_back(1);
        }
        ++counts_.Coalesced;
        return true;
    }
    return false;
}

void EventQueue::Push(HostEvent event)
{
    {
        std::lock_guard lock(mutex_);
        if (event.What == HostEvent::Kind::Stop)
        {
            // A Stop takes the next number without being counted: after five pushes it gets 6, so
            // a WaitIdle with target 5 does not wait for it. The added 1 also keeps the number off
            // 0, which means nothing under way.
            events_.push_back({std::move(event), counts_.Pushed + 1});
            ready_.notify_all();
            return;
        }
        ++counts_.Pushed;
        NoteArrival(event.Object);
        if (closed_)
        {
            ++counts_.Dropped;
            return;
        }
        if (Fold(event))
            return;
        if (events_.size() >= kMostWaiting)
        {
            ++counts_.Dropped;
            return;
        }
        // An oversized event is cut and still queued; Dropped rises by one however many addresses
        // go.
        if (event.Addresses.size() > kMostAddresses)
        {
            counts_.Dropped += 1;
            event.Addresses.resize(kMostAddresses);
        }
        events_.push_back({std::move(event), counts_.Pushed});
    }
    ready_.notify_all();
}

HostEvent EventQueue::Pop()
{
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !events_.empty(); });
    // Closing wins over whatever is queued. handling_ stays 0 for this made-up Stop, so no idle
    // wait depends on it.
    if (closed_ || events_.empty())
    {
        HostEvent stop;
        stop.What = HostEvent::Kind::Stop;
        return stop;
    }
    Entry next = std::move(events_.front());
    events_.pop_front();
    handling_ = next.Sequence;
    return std::move(next.Event);
}

void EventQueue::Handled()
{
    {
        std::lock_guard lock(mutex_);
        handling_ = 0;
    }
    idle_.notify_all();
}

// Leaves handling_ alone: an event taken this way counts as done as soon as it is out of the
// queue.
std::optional<HostEvent> EventQueue::TryPop()
{
    std::lock_guard lock(mutex_);
    if (events_.empty())
        return std::nullopt;
    HostEvent event = std::move(events_.front().Event);
    events_.pop_front();
    return event;
}

void EventQueue::Close()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        counts_.Dropped += events_.size();
        events_.clear();
    }
    ready_.notify_all();
    idle_.notify_all();
}

bool EventQueue::IdleAfter(std::uint64_t target)
{
    // Events wait in the order of their first push, so the front is the oldest not handled.
    const bool waiting = !events_.empty() && events_.front().Sequence <= target;
    const bool handling = handling_ != 0 && handling_ <= target;
    return !waiting && !handling;
}

bool EventQueue::WaitIdle(std::chrono::milliseconds bound)
{
    std::unique_lock lock(mutex_);
    // Fixed at the call, so later pushes do not prolong the wait.
    const std::uint64_t target = counts_.Pushed;
    return idle_.wait_for(lock, bound, [&] { return IdleAfter(target); });
}

bool EventQueue::WaitQuiet(std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock lock(mutex_);
    for (;;)
    {
        // Each round takes a new target under the one deadline: if handling up to 7 brings push 8,
        // the next round waits for 8. Folded and dropped pushes raise Pushed too and so also cause
        // another round.
        const std::uint64_t target = counts_.Pushed;
        if (!idle_.wait_until(lock, deadline, [&] { return IdleAfter(target); }))
            return false;
        if (counts_.Pushed == target)
            return true;
    }
}

std::size_t EventQueue::Waiting() const
{
    std::lock_guard lock(mutex_);
    return events_.size();
}

std::uint64_t EventQueue::Pushed() const
{
    std::lock_guard lock(mutex_);
    return counts_.Pushed;
}

EventCounts EventQueue::Counts() const
{
    std::lock_guard lock(mutex_);
    return counts_;
}

}  // namespace halhost
