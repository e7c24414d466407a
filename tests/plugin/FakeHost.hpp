// FakeHost: the audio server's side of the driver interface, for tests. It keeps the plug-in
// storage in memory, counts what the driver asks of it, queues configuration changes, and
// lets a test wait (by condition, never by time) for something the driver does on its threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <CoreAudio/AudioServerPlugIn.h>
#include <CoreFoundation/CoreFoundation.h>

namespace quendrel::test
{

class FakeHost
{
public:
    using Listener =
        std::function<void(AudioObjectID, const std::vector<AudioObjectPropertyAddress>&)>;

    FakeHost();
    ~FakeHost();  // releases every stored value
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    // What Initialize is given; valid for the host's lifetime.
    AudioServerPlugInHostRef Ref() const noexcept { return &shim_.Interface; }

    // Storage, as the driver sees it through CopyFromStorage and WriteToStorage.
    void StoreString(const std::string& key, const std::string& value);
    // The stored value if it is a CFString; nullopt when missing or of another type.
    std::optional<std::string> StoredString(const std::string& key) const;
    bool IsStored(const std::string& key) const;
    // From now on every write fails (as a full disk would), counted but storing nothing.
    void FailStorageWrites(bool fail);
    // Every storage call the driver made (copy, write, delete).
    int StorageCalls() const;
    // The stored values, retained, for handing to another host (the caller releases them).
    std::map<std::string, CFPropertyListRef> CopyStorage() const;
    void AdoptStorage(std::map<std::string, CFPropertyListRef> values);

    // Runs on the notifying thread for each PropertiesChanged, without the host's lock held.
    void SetListener(Listener listener);
    // Notifications on the plug-in object that name its device list.
    int DeviceListChanges() const;

    // Configuration changes the driver asked for and the host has not yet performed.
    int PendingConfigurationChanges() const;

    // Waits until predicate() holds; it is evaluated without the host's lock, now and after
    // every call the driver makes into the host. False once the limit (a failure guard) passes.
    bool WaitUntil(const std::function<bool()>& predicate,
                   std::chrono::seconds limit = std::chrono::seconds(60));

private:
    struct Shim
    {
        AudioServerPlugInHostInterface Interface;  // first: the driver hands its address back
        FakeHost* Owner;
    };

    static FakeHost& From(AudioServerPlugInHostRef ref);
    static OSStatus PropertiesChanged(AudioServerPlugInHostRef host,
                                      AudioObjectID objectID,
                                      UInt32 count,
                                      const AudioObjectPropertyAddress* addresses);
    static OSStatus CopyFromStorage(AudioServerPlugInHostRef host,
                                    CFStringRef key,
                                    CFPropertyListRef* outData);
    static OSStatus WriteToStorage(AudioServerPlugInHostRef host,
                                   CFStringRef key,
                                   CFPropertyListRef data);
    static OSStatus DeleteFromStorage(AudioServerPlugInHostRef host, CFStringRef key);
    static OSStatus RequestDeviceConfigurationChange(AudioServerPlugInHostRef host,
                                                     AudioObjectID deviceID,
                                                     UInt64 action,
                                                     void* info);
    void Touched();  // wakes waiters; call with mutex_ held

    Shim shim_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t generation_ = 0;                      // guarded by mutex_
    std::map<std::string, CFPropertyListRef> storage_;  // guarded by mutex_; owned (+1)
    int storageCalls_ = 0;                              // guarded by mutex_
    bool failWrites_ = false;                           // guarded by mutex_
    int deviceListChanges_ = 0;                         // guarded by mutex_
    int pendingChanges_ = 0;                            // guarded by mutex_
    Listener listener_;                                 // set before the driver runs
};

// The text of a CFString (UTF-8); empty for NULL.
std::string ToString(CFStringRef text);

}  // namespace quendrel::test
