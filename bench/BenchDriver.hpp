// bench/BenchDriver.hpp
// BenchDriver: the plug-in's driver assembled in this process (MakeLoopDriver with the options
// a benchmark injects) and initialised with a small host of our own, so benchmarks call the
// driver's C interface exactly as an audio server does. BenchHost keeps the storage in memory
// and performs configuration changes when asked to. Set-up code only: nothing here is timed.
#pragma once

#include <CoreAudio/AudioServerPlugIn.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/LoopDriver.hpp"

namespace quendrel::bench
{

class BenchHost
{
public:
    BenchHost();
    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;
    ~BenchHost();

    AudioServerPlugInHostRef Ref() const { return &handle_.Interface; }

    // Stores a string under a key, as a previous run of the audio server would have.
    void StoreString(const std::string& key, const std::string& text);

    // Performs every configuration change the driver asked for so far.
    void PerformChanges(AudioServerPlugInDriverRef driver);

private:
    struct Change
    {
        AudioObjectID Device;
        UInt64 Action;
        void* Info;
    };
    struct Handle
    {
        AudioServerPlugInHostInterface Interface = {};  // first: the host ref points here
        BenchHost* Owner = nullptr;
    };

    static BenchHost& From(AudioServerPlugInHostRef host);
    static OSStatus PropertiesChanged(AudioServerPlugInHostRef,
                                      AudioObjectID,
                                      UInt32,
                                      const AudioObjectPropertyAddress*);
    static OSStatus CopyFromStorage(AudioServerPlugInHostRef, CFStringRef, CFPropertyListRef*);
    static OSStatus WriteToStorage(AudioServerPlugInHostRef, CFStringRef, CFPropertyListRef);
    static OSStatus DeleteFromStorage(AudioServerPlugInHostRef, CFStringRef);
    static OSStatus RequestChange(AudioServerPlugInHostRef, AudioObjectID, UInt64, void*);

    Handle handle_;
    std::mutex mutex_;                                  // the watcher thread writes storage
    std::map<std::string, CFPropertyListRef> storage_;  // guarded by mutex_; retained
    std::vector<Change> changes_;                       // guarded by mutex_
};

// A started client's ID on every device (the host's own ID is 0).
inline constexpr UInt32 kBenchClientID = 7;

class BenchDriver
{
public:
    // Assembles the driver with `options`, seeds the storage, initialises it and performs any
    // configuration change it asked for.
    explicit BenchDriver(const LoopOptions& options,
                         const std::map<std::string, std::string>& stored = {});
    BenchDriver(const BenchDriver&) = delete;
    BenchDriver& operator=(const BenchDriver&) = delete;

    AudioServerPlugInDriverRef Ref() const { return ref_; }
    const LoopDriver& Loop() const { return loop_; }

    // A device's first input or output stream, and its input volume control.
    static AudioObjectID InputStream(const aspl::Device& device);
    static AudioObjectID OutputStream(const aspl::Device& device);
    static AudioObjectID InputVolume(const aspl::Device& device);

    // Adds client kBenchClientID to the device and starts IO for it (stopped on destruction).
    void StartIO(AudioObjectID device);
    // Sets a volume control's scalar value through the interface.
    void SetScalarVolume(AudioObjectID control, Float32 scalar);

    ~BenchDriver();

private:
    BenchHost host_;  // first: outlives the driver, which may call it until the end
    LoopDriver loop_;
    AudioServerPlugInDriverRef ref_ = nullptr;
    std::vector<AudioObjectID> started_;
};

// Probes that always find the companion application, so the devices stay published.
PresenceProbe AlwaysPresent();

}  // namespace quendrel::bench
