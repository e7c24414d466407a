// EventQueue: what the plug-in tells the host, queued for the control thread (ControlThread.hpp).
// The plug-in reports from any of its threads (property changes, configuration-change requests);
// Push from any thread, Pop from the one that handles them.
#pragma once
#include <CoreAudio/AudioServerPlugIn.h>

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
    std::uint64_t ChangeAction = 0;                     // ConfigurationChange, passed back as is
    void* ChangeInfo = nullptr;                         // ConfigurationChange, passed back as is
};

class EventQueue
{
public:
    void Push(HostEvent event);
    // Waits for the next event.
    HostEvent Pop();
    // The next event if one is waiting, without waiting (a host with no control thread).
    std::optional<HostEvent> TryPop();
    // How many events are waiting.
    std::size_t Waiting() const;
    // How many events were ever pushed (to wait for "something happened").
    std::uint64_t Pushed() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<HostEvent> events_;  // guarded by mutex_
    std::uint64_t pushed_ = 0;      // guarded by mutex_
};

}  // namespace halhost
