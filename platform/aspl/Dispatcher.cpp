// Dispatcher.cpp: ID allocation and lookup. Slots are atomics so the IO thread can look up
// without the lock; all writes happen under mutex_.

#include <aspl/Dispatcher.hpp>
#include <aspl/Object.hpp>
#include <aspl/Tracer.hpp>

#include <stdexcept>

namespace aspl
{

namespace
{
// The search for a free ID wraps back to this value, so automatic allocation never hands out the
// two IDs below it.
constexpr AudioObjectID kFirstFreeID = 2;  // 0 is Unknown, 1 the plug-in object
}

// An ID is used directly as an index, hence one slot more than the highest ID. The slots_
// initialiser reads maxID_, so maxID_ must be declared before it in the class. A hint below 2 is
// raised to leave one ID to hand out.
Dispatcher::Dispatcher(std::shared_ptr<Tracer> tracer, AudioObjectID hintMaximumID)
    : tracer_(tracer ? std::move(tracer) : std::make_shared<Tracer>()),
      maxID_(hintMaximumID < kFirstFreeID ? kFirstFreeID : hintMaximumID),
      slots_(new std::atomic<Object*>[maxID_ + 1])
{
    for (AudioObjectID id = 0; id <= maxID_; ++id)
        slots_[id].store(nullptr, std::memory_order_relaxed);
}

Dispatcher::~Dispatcher() = default;

std::shared_ptr<Object> Dispatcher::FindObject(AudioObjectID objectID) const
{
    if (objectID == kAudioObjectUnknown || objectID > maxID_)
        return nullptr;
    // Under the lock an object cannot finish unregistering, so its memory stays valid; a
    // failed lock() means its destructor is already running.
    std::lock_guard<std::mutex> lock(mutex_);
    Object* object = slots_[objectID].load(std::memory_order_acquire);
    return object ? object->weak_from_this().lock() : nullptr;
}

// Takes no lock and returns a bare pointer that keeps nothing alive, so the caller depends on the
// object staying registered while it is used.
Object* Dispatcher::FindObjectRealtime(AudioObjectID objectID) const noexcept
{
    if (objectID == kAudioObjectUnknown || objectID > maxID_)
        return nullptr;
    return slots_[objectID].load(std::memory_order_acquire);
}

AudioObjectID Dispatcher::RegisterObject(Object& object, AudioObjectID objectID)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An explicit ID replaces whatever its slot holds.
    if (objectID != kAudioObjectUnknown)
    {
        if (objectID > maxID_)
            throw std::length_error("aspl: object ID above the dispatcher's maximum");
        slots_[objectID].store(&object, std::memory_order_release);
        return objectID;
    }
    const AudioObjectID span = maxID_ - kFirstFreeID + 1;
    for (AudioObjectID tried = 0; tried < span; ++tried)
    {
        // Starts after the last ID given out, so a freed ID is not reused at once. With maxID_ 4
        // the order is 2, 3, 4, then 2 again, skipping taken slots; span is 3, so each is tried
        // once before the throw.
        const AudioObjectID id = nextID_;
        nextID_ = id >= maxID_ ? kFirstFreeID : id + 1;
        if (slots_[id].load(std::memory_order_relaxed) == nullptr)
        {
            slots_[id].store(&object, std::memory_order_release);
            return id;
        }
    }
    throw std::length_error("aspl: every object ID is taken");
}

void Dispatcher::UnregisterObject(AudioObjectID objectID)
{
    if (objectID == kAudioObjectUnknown || objectID > maxID_)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[objectID].store(nullptr, std::memory_order_release);
}

void Dispatcher::UnregisterObject(AudioObjectID objectID, const Object& object)
{
    if (objectID == kAudioObjectUnknown || objectID > maxID_)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    // The slot may have been taken over by another object under the same ID; that newer entry must
    // survive the old object's removal.
    if (slots_[objectID].load(std::memory_order_relaxed) == &object)
        slots_[objectID].store(nullptr, std::memory_order_release);
}

}  // namespace aspl
