// EventQueue: what the plug-in tells the host, queued for the control thread (ControlThread.hpp).
// The plug-in reports from any of its threads (property changes, configuration-change requests);
// Push from any thread, Pop from the one that handles them. Bounded, whatever the plug-in does:
// a property change of an object that already waits is folded into the waiting one (one
// re-read per object and property), at most kMostWaiting events wait, each gathering at most
// kMostAddresses addresses, and what passes the bound is dropped and counted. Closing drops
// what waits: the host's exit never waits behind a storm. The arrival rate is measured over
// the last kStormCount arrivals, so a storm is seen however the plug-in's bursts fall.
#pragma once
#include <CoreAudio/AudioServerPlugIn.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace halhost
{

// What the plug-in reported, as the control thread handles it.
struct HostEvent
{
    enum class Kind
    {
        PropertiesChanged,
        ConfigurationChange,
        Stop,  // ends the control thread
    };
    Kind What = Kind::PropertiesChanged;
    AudioObjectID Object = kAudioObjectUnknown;
    std::vector<AudioObjectPropertyAddress> Addresses;  // PropertiesChanged
    // How many of the plug-in's reports named each address, folded into this one (empty: one
    // each), so a rule counting announcements counts them whatever the folding.
    std::vector<std::uint32_t> Reports;
    std::uint64_t ChangeAction = 0;  // ConfigurationChange, passed back as is
    void* ChangeInfo = nullptr;      // ConfigurationChange, passed back as is
};

// What arrived, and what the bounds did with it.
struct EventCounts
{
    std::uint64_t Pushed = 0;     // every report of the plug-in
    std::uint64_t Coalesced = 0;  // folded into one already waiting
    std::uint64_t Dropped = 0;    // past a bound, or waiting when the queue closed
    // The fastest arrival seen, over kStormCount arrivals in a row (0: never that many).
    double PeakPerSecond = 0.0;
    AudioObjectID PeakObject = kAudioObjectUnknown;  // the object of the last of them
    bool Storm() const;
};

class EventQueue
{
public:
    static constexpr std::size_t kMostWaiting = 1024;
    static constexpr std::size_t kMostAddresses = 64;
    // A storm: more than this many arrivals within a second (the catalogue's
    // notification-storm rule).
    static constexpr std::size_t kStormCount = 1000;

    // Folds, queues or drops `event`; a Stop is always queued.
    void Push(HostEvent event);
    // Waits for the next event; a Stop once closed. The caller calls Handled after handling it.
    HostEvent Pop();
    void Handled();
    // The next event if one is waiting, without waiting (a host with no control thread).
    std::optional<HostEvent> TryPop();
    // Drops what waits and wakes Pop with a Stop; later pushes are dropped.
    void Close();
    // Waits until every event pushed before the call has been handled or dropped; false when
    // `bound` ran out first.
    bool WaitIdle(std::chrono::milliseconds bound);
    // Waits until every event pushed so far has been handled or dropped and none came while
    // they were; false when `bound` ran out first (a plug-in that never stops reporting).
    bool WaitQuiet(std::chrono::milliseconds bound);
    // How many events are waiting.
    std::size_t Waiting() const;
    // How many events were ever pushed (to wait for "something happened").
    std::uint64_t Pushed() const;
    EventCounts Counts() const;

private:
    struct Entry
    {
        HostEvent Event;
        std::uint64_t Sequence = 0;  // of the first push it holds
    };
    bool Fold(const HostEvent& event);     // under mutex_
    bool IdleAfter(std::uint64_t target);  // under mutex_: pushes up to `target` all done
    void NoteArrival(AudioObjectID object);

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable idle_;
    std::deque<Entry> events_;    // guarded by mutex_, in Sequence order
    std::uint64_t handling_ = 0;  // guarded by mutex_: the Sequence being handled, or 0
    bool closed_ = false;         // guarded by mutex_
    EventCounts counts_;          // guarded by mutex_
    // The arrival times of the last kStormCount pushes, a ring (guarded by mutex_).
    std::array<std::chrono::steady_clock::time_point, kStormCount> arrivals_{};
    std::size_t nextArrival_ = 0;
};

}  // namespace halhost
