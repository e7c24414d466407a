// HostInterface: the AudioServerPlugInHostInterface table the host hands the plug-in in
// Initialize. Storage goes to the plug-in's StateStore; property changes and configuration
// requests are queued for the control thread. The plug-in may call in from any thread; every
// call returns at once and no exception leaves it. Must outlive the plug-in (it is kept until
// process exit).
#pragma once
#include <CoreAudio/AudioServerPlugIn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "session/ControlThread.hpp"
#include "session/StateStore.hpp"

namespace halhost
{

class HostInterface
{
public:
    HostInterface(StateStore& storage, EventQueue& events);
    HostInterface(const HostInterface&) = delete;
    HostInterface& operator=(const HostInterface&) = delete;

    // The reference handed to Initialize.
    AudioServerPlugInHostRef Ref() const { return &table_.Functions; }

    // How many storage writes failed (the plug-in is told, but may ignore it).
    unsigned StorageFailures() const { return storageFailures_.load(); }
    // How many storage writes succeeded, and a wait for the next one.
    std::uint64_t StorageWrites() const;
    bool WaitForStorageWrite(std::uint64_t since, std::chrono::milliseconds bound) const;

private:
    static HostInterface& From(AudioServerPlugInHostRef host);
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
    std::atomic<unsigned> storageFailures_{0};
    mutable std::mutex writesMutex_;
    mutable std::condition_variable written_;
    std::uint64_t writes_ = 0;  // guarded by writesMutex_
};

}  // namespace halhost
