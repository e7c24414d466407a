/*
 * Implements the C function table through which a plug-in calls its host. The static functions
 * check their arguments, use an Entry to register the call, and recover the owning object from the
 * table's address. They then work on the storage or push an event, turn exceptions into a status,
 * and bump the counters that WaitUntil's callers watch. End closes the gate: it sets ended_ and
 * waits for inCalls_ to reach zero, while Entry counts itself in before it looks at ended_.
 */
#include "session/HostInterface.hpp"

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace halhost
{

// The functions must stand in the order AudioServerPlugInHostInterface declares them, as they are
// matched by position.
HostInterface::HostInterface(StateStore& storage, EventQueue& events, HostInterfaceHooks hooks)
    : table_{{&PropertiesChanged, &CopyFromStorage, &WriteToStorage, &DeleteFromStorage,
              &RequestDeviceConfigurationChange},
             this},
      storage_(storage),
      events_(events),
      hooks_(std::move(hooks))
{
    // From casts a pointer to Functions back to its Table, which is valid only while Functions is
    // the first member of a standard-layout struct.
    static_assert(std::is_standard_layout_v<Table> && offsetof(Table, Functions) == 0);
}

HostInterface& HostInterface::Kept(StateStore& storage,
                                   EventQueue& events,
                                   HostInterfaceHooks hooks)
{
    // Never destroyed, so neither is what it holds; Session::Open's thread only.
    static auto* const kept = new std::vector<std::unique_ptr<HostInterface>>();
    // Held by pointer, so the references already given out stay good when the vector grows.
    kept->push_back(std::make_unique<HostInterface>(storage, events, std::move(hooks)));
    return *kept->back();
}

HostInterface::Entry::Entry(AudioServerPlugInHostRef host) noexcept
{
    if (host == nullptr)
        return;
    HostInterface& self = From(host);
    // Counting in before reading ended_ pairs with End, which sets ended_ before reading the
    // count. Whichever comes first, either End sees this call and waits, or this call sees ended_
    // and backs out; the reverse order would let a call slip past End.
    self.inCalls_.fetch_add(1);
    if (!self.ended_.load())
    {
        self_ = &self;
        return;
    }
    // Refused: End may have seen this call under way and be waiting for it too.
    if (self.inCalls_.fetch_sub(1) == 1)
    {
        // Taking the mutex keeps the wake-up from falling between End's check of the count and its
        // sleep, where it would be lost.
        std::lock_guard lock(self.callsMutex_);
        self.called_.notify_all();
    }
}

HostInterface::Entry::~Entry()
{
    // Only the call that brings the count to zero after ended_ is set needs to wake End. If ended_
    // is still false, an End that follows will read the lowered count itself.
    if (self_ == nullptr || self_->inCalls_.fetch_sub(1) != 1 || !self_->ended_.load())
        return;
    // The last call under way as the host ends: End may be waiting for it.
    std::lock_guard lock(self_->callsMutex_);
    self_->called_.notify_all();
}

// Must not be called from within an admitted call, such as the PropertiesChanged hook: that call
// stays counted until it returns, so the wait would not finish.
void HostInterface::End()
{
    ended_.store(true);
    std::unique_lock lock(callsMutex_);
    called_.wait(lock, [&] { return inCalls_.load() == 0; });
}

HostInterface& HostInterface::From(AudioServerPlugInHostRef host)
{
    // The caller must have ruled out null, since the table is read straight away.
    return *reinterpret_cast<const Table*>(host)->Owner;
}

OSStatus HostInterface::Refuse(AudioServerPlugInHostRef host)
{
    if (host != nullptr)
    {
        // Counted before Touch, so a predicate woken by it already sees the new number.
        ++From(host).refusedCalls_;
        From(host).Touch();
    }
    return kAudioHardwareIllegalOperationError;
}

OSStatus HostInterface::RefuseStorage(AudioServerPlugInHostRef host)
{
    // A refused storage call raises both counters: a write with a null key adds one to
    // storageCalls_ and one to refusedCalls_.
    if (host != nullptr)
        ++From(host).storageCalls_;
    return Refuse(host);
}

void HostInterface::StorageCallDone()
{
    ++storageCalls_;
    Touch();
}

void HostInterface::Touch()
{
    {
        std::lock_guard lock(callsMutex_);
        // Changed under the mutex so that WaitUntil cannot miss it between comparing calls_ and
        // going to sleep.
        ++calls_;
    }
    called_.notify_all();
}

bool HostInterface::WaitUntil(const std::function<bool()>& predicate,
                              std::chrono::milliseconds bound) const
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock lock(callsMutex_);
    for (;;)
    {
        // Noted before the predicate runs unlocked. If it was 4 and a call makes it 5 meanwhile,
        // the wait below returns at once and the predicate is tried again.
        const std::uint64_t seen = calls_;
        lock.unlock();
        if (predicate())
            return true;
        lock.lock();
        if (!called_.wait_until(lock, deadline, [&] { return calls_ != seen; }))
        {
            lock.unlock();
            // One last look, for a condition that came true without a Touch.
            return predicate();
        }
    }
}

OSStatus HostInterface::PropertiesChanged(AudioServerPlugInHostRef host,
                                          AudioObjectID object,
                                          UInt32 count,
                                          const AudioObjectPropertyAddress* addresses)
{
    // A count no object's properties reach is refused unread: the host cannot know how long the
    // plug-in's array really is.
    if (host == nullptr || (count > 0 && addresses == nullptr) || count > kMostAnnounced)
        return Refuse(host);
    const Entry entry(host);
    if (!entry.Admitted())
        return kAudioHardwareNotRunningError;
    HostInterface& self = From(host);
    OSStatus status = kAudioHardwareNoError;
    try
    {
        if (self.hooks_.PropertiesChanged || self.hooks_.QueuePropertyChanges)
        {
            // Copied because the event is handled after this call has returned, when the plug-in's
            // array may be gone. A count of 0 with a null pointer gives an empty list.
            std::vector<AudioObjectPropertyAddress> changed(addresses, addresses + count);
            // The listener gets the full list, up to 4096 addresses, while an event keeps at most
            // 64 in the queue. If it throws, the change is not queued and the plug-in gets an
            // error.
            if (self.hooks_.PropertiesChanged)
                self.hooks_.PropertiesChanged(object, changed);
            if (self.hooks_.QueuePropertyChanges)
            {
                HostEvent event;
                event.What = HostEvent::Kind::PropertiesChanged;
                event.Object = object;
                event.Addresses = std::move(changed);
                self.events_.Push(std::move(event));
            }
        }
    }
    catch (...)
    {
        status = kAudioHardwareUnspecifiedError;
    }
    self.Touch();
    return status;
}

OSStatus HostInterface::CopyFromStorage(AudioServerPlugInHostRef host,
                                        CFStringRef key,
                                        CFPropertyListRef* outData)
{
    if (host == nullptr || key == nullptr || outData == nullptr)
        return RefuseStorage(host);
    const Entry entry(host);
    if (!entry.Admitted())
    {
        *outData = nullptr;
        return kAudioHardwareNotRunningError;
    }
    HostInterface& self = From(host);
    OSStatus status = kAudioHardwareNoError;
    try
    {
        // A missing key is no error: null data.
        *outData = self.storage_.Copy(key);
    }
    catch (...)
    {
        *outData = nullptr;
        status = kAudioHardwareUnspecifiedError;
    }
    // Comes after outData is set, so whoever sees the count rise knows the copy is over.
    self.StorageCallDone();
    return status;
}

OSStatus HostInterface::WriteToStorage(AudioServerPlugInHostRef host,
                                       CFStringRef key,
                                       CFPropertyListRef data)
{
    if (host == nullptr || key == nullptr || data == nullptr)
        return RefuseStorage(host);
    const Entry entry(host);
    if (!entry.Admitted())
        return kAudioHardwareNotRunningError;
    HostInterface& self = From(host);
    try
    {
        // The failure switch is tested first, so the store is not touched while it is set. A false
        // result and an exception both end in the failure path below.
        if (!self.failWrites_.load() && self.storage_.Write(key, data))
        {
            // Raised before StorageCallDone wakes the waiters, or WaitForStorageWrite could check
            // too early and sleep on.
            ++self.writes_;
            self.StorageCallDone();
            return kAudioHardwareNoError;
        }
    }
    catch (...)
    {
    }
    ++self.storageFailures_;
    self.StorageCallDone();
    return kAudioHardwareUnspecifiedError;
}

bool HostInterface::WaitForStorageWrite(std::uint64_t since, std::chrono::milliseconds bound) const
{
    // Take `since` from StorageWrites before causing the write: with 3 it returns once the total
    // is 4. Failed writes wake it but do not satisfy it.
    return WaitUntil([&] { return StorageWrites() > since; }, bound);
}

OSStatus HostInterface::DeleteFromStorage(AudioServerPlugInHostRef host, CFStringRef key)
{
    if (host == nullptr || key == nullptr)
        return RefuseStorage(host);
    const Entry entry(host);
    if (!entry.Admitted())
        return kAudioHardwareNotRunningError;
    HostInterface& self = From(host);
    // Starts as a failure, so a false result and an exception need no handling of their own. The
    // FailStorageWrites switch has no effect on deletes.
    OSStatus status = kAudioHardwareUnspecifiedError;
    try
    {
        if (self.storage_.Delete(key))
            status = kAudioHardwareNoError;
    }
    catch (...)
    {
    }
    if (status != kAudioHardwareNoError)
        ++self.storageFailures_;
    self.StorageCallDone();
    return status;
}

OSStatus HostInterface::RequestDeviceConfigurationChange(AudioServerPlugInHostRef host,
                                                         AudioObjectID device,
                                                         UInt64 action,
                                                         void* info)
{
    if (host == nullptr)
        return Refuse(host);
    const Entry entry(host);
    if (!entry.Admitted())
        return kAudioHardwareNotRunningError;
    HostInterface& self = From(host);
    OSStatus status = kAudioHardwareNoError;
    try
    {
        HostEvent event;
        event.What = HostEvent::Kind::ConfigurationChange;
        event.Object = device;
        event.ChangeAction = action;
        // Only the pointer is stored; what it points at is neither read nor copied here.
        event.ChangeInfo = info;
        // The status reports that Push returned without throwing, not that the change was carried
        // out: that is left to whoever takes the event.
        self.events_.Push(std::move(event));
    }
    catch (...)
    {
        status = kAudioHardwareUnspecifiedError;
    }
    self.Touch();
    return status;
}

}  // namespace halhost
