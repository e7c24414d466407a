// TestHost.hpp: a small in-process audio-server host for driving a driver through its C
// interface in tests. It records PropertiesChanged, keeps storage in memory (deep copies, as a
// real host serialises), and queues configuration-change requests until the test performs or
// aborts them. Thread-safe: notifications may come from any thread.
#pragma once

#include <CoreAudio/AudioServerPlugIn.h>
#include <CoreFoundation/CoreFoundation.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kittest
{

// Stands in for the audio server by filling the host function table with static callbacks that
// find their TestHost and act on its state. Calls from the driver add to the notification list,
// the storage map or the queue of change requests; the test reads these through the public
// methods. A change request is only queued: nothing reaches the driver until the test calls
// PerformQueued or AbortQueued, which pass the request back through the driver's table. One mutex
// guards all this state and is not held while the driver is called, so the driver may call back
// into the host.
class TestHost
{
public:
    // One PropertiesChanged call with all the addresses it carried, so grouping by call is kept.
    struct Notification
    {
        AudioObjectID ObjectID = 0;
        std::vector<AudioObjectPropertyAddress> Addresses;
    };

    // The arguments of one request, kept to be passed back unchanged. Info is opaque: the host
    // neither reads nor frees it.
    struct ChangeRequest
    {
        AudioObjectID DeviceID = 0;
        UInt64 Action = 0;
        void* Info = nullptr;
    };

    TestHost()
    {
        handle_.Owner = this;
        AudioServerPlugInHostInterface& interface_ = handle_.Interface;
        interface_.PropertiesChanged = &PropertiesChanged;
        interface_.CopyFromStorage = &CopyFromStorage;
        interface_.WriteToStorage = &WriteToStorage;
        interface_.DeleteFromStorage = &DeleteFromStorage;
        interface_.RequestDeviceConfigurationChange = &RequestDeviceConfigurationChange;
    }

    // A copy would carry an Owner that still points at the original, and both destructors would
    // release the same stored values.
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    ~TestHost()
    {
        for (auto& entry : storage_)
            CFRelease(entry.second);
    }

    // What the driver's Initialize receives.
    AudioServerPlugInHostRef Ref() const { return &handle_.Interface; }

    /* Notifications */

    std::vector<Notification> Notifications() const
    {
        // Returns a copy made under the lock, so the test can walk it while other threads go on
        // notifying.
        std::lock_guard<std::mutex> lock(mutex_);
        return notifications_;
    }

    // How many notified addresses of this object carry the selector.
    size_t CountNotified(AudioObjectID objectID, AudioObjectPropertySelector selector) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t count = 0;
        for (const Notification& n : notifications_)
        {
            // Adds 1 per match, so one call that lists the same selector twice for the object
            // counts as 2.
            for (const AudioObjectPropertyAddress& a : n.Addresses)
                count += n.ObjectID == objectID && a.mSelector == selector;
        }
        return count;
    }

    // Waits (bounded, as a failure guard only) until the selector is notified on the object.
    bool WaitNotified(AudioObjectID objectID,
                      AudioObjectPropertySelector selector,
                      std::chrono::milliseconds bound = std::chrono::seconds(30)) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate looks at the whole recorded list before sleeping, so a notification that
        // arrived earlier satisfies the wait at once. To wait for a new one, call
        // ClearNotifications first. The result is false if the bound passes without a match.
        return changed_.wait_for(lock, bound,
                                 [&]
                                 {
                                     for (const Notification& n : notifications_)
                                     {
                                         for (const AudioObjectPropertyAddress& a : n.Addresses)
                                         {
                                             if (n.ObjectID == objectID && a.mSelector == selector)
                                                 return true;
                                         }
                                     }
                                     return false;
                                 });
    }

    void ClearNotifications()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        notifications_.clear();
    }

    /* Storage */

    // Every storage call fails with this status while it is non-zero.
    void FailStorageWith(OSStatus status)
    {
        // The status lasts until it is set back to 0, and values already stored are left as they
        // are.
        std::lock_guard<std::mutex> lock(mutex_);
        storageFailure_ = status;
    }

    // Borrowed: the stored value, or null.
    CFPropertyListRef Stored(const std::string& key) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = storage_.find(key);
        // The lock ends with this call, so the pointer is good only until the key is rewritten or
        // deleted, or the host is destroyed. Retain it to keep it longer.
        return it == storage_.end() ? nullptr : it->second;
    }

    size_t StoredCount() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return storage_.size();
    }

    /* Configuration changes */

    std::vector<ChangeRequest> PendingChanges() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return pending_;
    }

    // Refuses further requests with this status while it is non-zero.
    void RefuseChangesWith(OSStatus status)
    {
        // Affects new requests alone; those already queued can still be performed or aborted.
        std::lock_guard<std::mutex> lock(mutex_);
        changeRefusal_ = status;
    }

    // Performs the queued requests in order through the driver's table; returns how many
    // succeeded.
    size_t PerformQueued(AudioServerPlugInDriverRef driver)
    {
        size_t done = 0;
        // The queue is emptied before the first call and the lock is free during the loop. A
        // request the driver makes while performing one is therefore queued for the next
        // PerformQueued, not run in this pass.
        for (const ChangeRequest& r : TakePending())
            done += (*driver)->PerformDeviceConfigurationChange(driver, r.DeviceID, r.Action,
                                                                r.Info) == kAudioHardwareNoError;
        return done;
    }

    // Counterpart of PerformQueued: takes the same queue but tells the driver that the changes
    // will not happen, and counts the aborts it accepted.
    size_t AbortQueued(AudioServerPlugInDriverRef driver)
    {
        size_t done = 0;
        for (const ChangeRequest& r : TakePending())
            done += (*driver)->AbortDeviceConfigurationChange(driver, r.DeviceID, r.Action,
                                                              r.Info) == kAudioHardwareNoError;
        return done;
    }

private:
    // The way back from the C callbacks, which receive just the host pointer, to the object that
    // owns the state.
    static TestHost& From(AudioServerPlugInHostRef host)
    {
        // The host ref is the address of Handle::Interface, the first member of the Handle.
        return *reinterpret_cast<const Handle*>(host)->Owner;
    }

    // Map keys are UTF-8 text. A null key, or one that does not fit in 1024 bytes with its
    // terminator, gives the empty string.
    static std::string KeyText(CFStringRef key)
    {
        char buffer[1024] = {};
        if (!key || !CFStringGetCString(key, buffer, sizeof(buffer), kCFStringEncodingUTF8))
            return {};
        return buffer;
    }

    std::vector<ChangeRequest> TakePending()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<ChangeRequest> taken;
        // Swapping with an empty vector takes the requests and clears the queue in one step under
        // the lock, so a request cannot be lost or handed out twice.
        taken.swap(pending_);
        return taken;
    }

    static OSStatus PropertiesChanged(AudioServerPlugInHostRef host,
                                      AudioObjectID objectID,
                                      UInt32 count,
                                      const AudioObjectPropertyAddress* addresses)
    {
        TestHost& self = From(host);
        {
            std::lock_guard<std::mutex> lock(self.mutex_);
            // Copies the address range, so the caller's array need not outlive the call.
            self.notifications_.push_back({objectID, {addresses, addresses + count}});
        }
        // Signalled after the inner scope has released the lock, so a woken waiter can take it
        // straight away.
        self.changed_.notify_all();
        return kAudioHardwareNoError;
    }

    static OSStatus CopyFromStorage(AudioServerPlugInHostRef host,
                                    CFStringRef key,
                                    CFPropertyListRef* outData)
    {
        TestHost& self = From(host);
        // After this check the result is set to null, so the caller sees null on failure as well
        // as for a missing key.
        if (!outData)
            return kAudioHardwareIllegalOperationError;
        *outData = nullptr;
        std::lock_guard<std::mutex> lock(self.mutex_);
        if (self.storageFailure_ != 0)
            return self.storageFailure_;
        auto it = self.storage_.find(KeyText(key));
        if (it != self.storage_.end())
            *outData = CFPropertyListCreateDeepCopy(nullptr, it->second, kCFPropertyListImmutable);
        return kAudioHardwareNoError;  // a missing key: null with no error
    }

    static OSStatus WriteToStorage(AudioServerPlugInHostRef host,
                                   CFStringRef key,
                                   CFPropertyListRef data)
    {
        TestHost& self = From(host);
        std::lock_guard<std::mutex> lock(self.mutex_);
        if (self.storageFailure_ != 0)
            return self.storageFailure_;
        // Copied before the map is touched, so null data or a value that is not a property list
        // leaves the old entry in place and creates no empty one.
        CFPropertyListRef copy =
            data ? CFPropertyListCreateDeepCopy(nullptr, data, kCFPropertyListImmutable) : nullptr;
        if (!copy)
            return kAudioHardwareIllegalOperationError;
        // For a new key the map inserts a null slot, so there is nothing to release; for a known
        // key the old value is released before being replaced.
        CFPropertyListRef& slot = self.storage_[KeyText(key)];
        if (slot)
            CFRelease(slot);
        slot = copy;
        return kAudioHardwareNoError;
    }

    static OSStatus DeleteFromStorage(AudioServerPlugInHostRef host, CFStringRef key)
    {
        TestHost& self = From(host);
        std::lock_guard<std::mutex> lock(self.mutex_);
        if (self.storageFailure_ != 0)
            return self.storageFailure_;
        auto it = self.storage_.find(KeyText(key));
        if (it != self.storage_.end())
        {
            // The map holds raw references, so erasing the entry alone would leak the value.
            // Deleting an unknown key skips this and still succeeds.
            CFRelease(it->second);
            self.storage_.erase(it);
        }
        return kAudioHardwareNoError;
    }

    static OSStatus RequestDeviceConfigurationChange(AudioServerPlugInHostRef host,
                                                     AudioObjectID deviceID,
                                                     UInt64 action,
                                                     void* info)
    {
        TestHost& self = From(host);
        std::lock_guard<std::mutex> lock(self.mutex_);
        if (self.changeRefusal_ != 0)
            return self.changeRefusal_;
        self.pending_.push_back({deviceID, action, info});
        return kAudioHardwareNoError;
    }

    // From casts the host pointer straight to Handle, which works only while Interface sits at
    // offset zero.
    struct Handle
    {
        AudioServerPlugInHostInterface Interface = {};  // first: the host ref points here
        TestHost* Owner = nullptr;
    };

    Handle handle_;

    // Mutable so that const readers can lock, and so that WaitNotified can be const too.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Notification> notifications_;           // guarded by mutex_
    std::map<std::string, CFPropertyListRef> storage_;  // guarded by mutex_; retained values
    std::vector<ChangeRequest> pending_;                // guarded by mutex_
    OSStatus storageFailure_ = 0;                       // guarded by mutex_
    OSStatus changeRefusal_ = 0;                        // guarded by mutex_
};

}  // namespace kittest
