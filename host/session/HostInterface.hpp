// HostInterface: the AudioServerPlugInHostInterface table the host hands the plug-in in
// Initialize. Storage goes to the plug-in's StateStore; property changes and configuration
// requests are queued for the control thread. The plug-in may call in from any thread; every
// call returns at once and no exception leaves it. Must outlive the plug-in: a host that is done
// with it calls End, after which every call is refused ('stop') without touching the storage or
// the queue, and then never frees it while the plug-in is loaded (on macOS the server never
// unloads a plug-in, so a plug-in thread may call in until the process is gone). The one host side
// of the driver interface: hal-host's Session, and LocalHost (tests, benches, fuzzers) over it,
// with the hooks and counters below.
#pragma once
#include <CoreAudio/AudioServerPlugIn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "session/EventQueue.hpp"
#include "session/StateStore.hpp"

namespace halhost
{

// What a host without a control thread (or a test) adds to the interface; fixed at
// construction, so the plug-in's threads read them without a lock.
struct HostInterfaceHooks
{
    using PropertiesListener =
        std::function<void(AudioObjectID, const std::vector<AudioObjectPropertyAddress>&)>;

    // Runs on the plug-in's notifying thread for each well-formed PropertiesChanged, before
    // the change is queued, with no lock of the host held.
    PropertiesListener PropertiesChanged;
    // False: property changes reach the listener only, not the event queue (a host whose queue
    // no control thread drains). Configuration-change requests are always queued.
    bool QueuePropertyChanges = true;
};

class HostInterface
{
public:
    HostInterface(StateStore& storage, EventQueue& events, HostInterfaceHooks hooks = {});
    // One kept for the rest of the process (End it when done): never freed, and held where
    // a leak check still finds it.
    static HostInterface& Kept(StateStore& storage,
                               EventQueue& events,
                               HostInterfaceHooks hooks = {});
    HostInterface(const HostInterface&) = delete;
    HostInterface& operator=(const HostInterface&) = delete;

    // The reference handed to Initialize.
    AudioServerPlugInHostRef Ref() const { return &table_.Functions; }

    // How many storage writes failed (the plug-in is told, but may ignore it).
    unsigned StorageFailures() const { return storageFailures_.load(); }
    // How many storage writes succeeded, and a wait for the next one.
    std::uint64_t StorageWrites() const { return writes_.load(); }
    bool WaitForStorageWrite(std::uint64_t since, std::chrono::milliseconds bound) const;

    // Every storage call the plug-in made (copy, write, delete), refused and failed ones too;
    // counted as each one's work is done.
    std::uint64_t StorageCalls() const { return storageCalls_.load(); }
    // Calls the host refused for their arguments (a null key, data or address list): a
    // well-behaved plug-in makes none.
    std::uint64_t RefusedCalls() const { return refusedCalls_.load(); }
    // While set, every storage write fails (as on a full disk) and stores nothing.
    void FailStorageWrites(bool fail) { failWrites_.store(fail); }

    // Waits until predicate() holds; it is evaluated now and after every call the plug-in
    // makes into the host (and every Touch), with no lock of the host held. False when
    // `bound` passed first. A failure guard, never a pacing: conditions, not time.
    bool WaitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds bound) const;
    // Wakes WaitUntil as a plug-in call does (for a change the host's owner made itself).
    void Touch();

    // Refuses every call from now on and waits for the calls under way to return: the storage
    // and the event queue may then go.
    void End();

    // Admits one call of the plug-in's while the interface has not ended; the call's work is
    // done only when Admitted.
    class Entry
    {
    public:
        explicit Entry(AudioServerPlugInHostRef host) noexcept;
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        bool Admitted() const { return self_ != nullptr; }

    private:
        HostInterface* self_ = nullptr;
    };

private:
    static HostInterface& From(AudioServerPlugInHostRef host);
    // Counts a refused call (when the host reference itself is good) and returns the status.
    // The most addresses one PropertiesChanged may announce.
    static constexpr UInt32 kMostAnnounced = 4096;
    static OSStatus Refuse(AudioServerPlugInHostRef host);
    static OSStatus RefuseStorage(AudioServerPlugInHostRef host);
    // Counts a storage call once its work is done (so a count seen means its effect is in
    // place) and wakes WaitUntil.
    void StorageCallDone();
    static OSStatus PropertiesChanged(AudioServerPlugInHostRef host,
                                      AudioObjectID object,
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
                                                     AudioObjectID device,
                                                     UInt64 action,
                                                     void* info);

    // The plug-in's host reference points at Functions, the first member, which leads back here.
    struct Table
    {
        AudioServerPlugInHostInterface Functions;
        HostInterface* Owner;
    };
    Table table_;
    StateStore& storage_;
    EventQueue& events_;
    const HostInterfaceHooks hooks_;
    std::atomic<std::uint64_t> storageCalls_{0};
    std::atomic<std::uint64_t> refusedCalls_{0};
    std::atomic<bool> failWrites_{false};
    std::atomic<bool> ended_{false};
    std::atomic<std::uint64_t> inCalls_{0};  // admitted calls under way
    std::atomic<unsigned> storageFailures_{0};
    std::atomic<std::uint64_t> writes_{0};  // successful storage writes
    mutable std::mutex callsMutex_;
    mutable std::condition_variable called_;  // every call and Touch, for WaitUntil
    std::uint64_t calls_ = 0;                 // guarded by callsMutex_
};

}  // namespace halhost
