// ControlThread: how the host reacts to what the plug-in tells it. The plug-in reports from any
// of its threads (property changes, configuration-change requests) into an EventQueue; the
// control thread takes them one at a time and handles each outside any plug-in call. Push from
// any thread; the queue's owner creates and stops the thread; WaitIdle from any other thread.
#pragma once
#include <CoreAudio/AudioServerPlugIn.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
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

private:
    void Loop();

    EventQueue& events_;
    Handler handler_;
    std::mutex mutex_;
    std::condition_variable handledChanged_;
    std::uint64_t handled_ = 0;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace halhost
