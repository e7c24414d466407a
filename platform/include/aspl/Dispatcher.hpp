// Dispatcher.hpp: the registry from audio object IDs to kit objects. Every Object registers
// itself on construction and leaves on destruction; the driver routes each call through it.
// Any thread may call it; FindObjectRealtime is the one lookup the IO thread may use.
#pragma once

#include <CoreAudio/AudioServerPlugIn.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace aspl
{

class Object;
class Tracer;

// Dispatcher hands out object IDs and finds objects by ID.
//
// IDs 0 (unknown) and 1 (the plug-in object) are reserved; other objects get 2, 3, 4, ... in
// construction order. A freed ID is reused once allocation wraps round at the hinted maximum.
class Dispatcher
{
public:
    explicit Dispatcher(std::shared_ptr<Tracer> tracer = {}, AudioObjectID hintMaximumID = 1000);
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;
    virtual ~Dispatcher();

    // The live object with this ID, or null.
    std::shared_ptr<Object> FindObject(AudioObjectID objectID) const;

    // Real-time: no lock, no allocation. The raw object with this ID, or null; the caller
    // must know the object outlives the call (the host never runs IO on a freed device).
    Object* FindObjectRealtime(AudioObjectID objectID) const noexcept;

    // Registers the object under the given ID, or under a fresh one when it is Unknown;
    // returns the ID. Throws std::length_error when every ID is taken.
    AudioObjectID RegisterObject(Object& object, AudioObjectID objectID = kAudioObjectUnknown);

    // Frees the ID (a no-op for an ID that is not registered).
    void UnregisterObject(AudioObjectID objectID);

    // Frees the ID only while it still names this object (a later registration may have taken
    // it over).
    void UnregisterObject(AudioObjectID objectID, const Object& object);

private:
    const std::shared_ptr<Tracer> tracer_;
    const AudioObjectID maxID_;
    std::unique_ptr<std::atomic<Object*>[]> slots_;  // index = ID; written under mutex_
    mutable std::mutex mutex_;
    AudioObjectID nextID_ = 2;  // guarded by mutex_
};

}  // namespace aspl
