// bench/BenchDriver.hpp
// BenchDriver: the plug-in's driver assembled in this process (MakeLoopDriver with the options
// a benchmark injects) and initialised with a small host of our own, so benchmarks call the
// driver's C interface exactly as an audio server does. The host is hal-host's LocalHost
// (storage in memory, configuration changes performed when asked). Set-up code only: nothing
// here is timed.
#pragma once

#include <CoreAudio/AudioServerPlugIn.h>
#include <CoreFoundation/CoreFoundation.h>

#include <map>
#include <string>
#include <vector>

#include "plugin/LoopDriver.hpp"
#include "session/LocalHost.hpp"

namespace quendrel::bench
{

// A started client's ID on every device (the host's own ID is 0).
inline constexpr UInt32 kBenchClientID = 7;

// The client an operation is asked and run for, as the audio server (and hal-host) does: the
// device-wide mix operations for the host itself (client 0), the others for the client.
inline UInt32 OperationClient(UInt32 operation)
{
    switch (operation)
    {
        case kAudioServerPlugInIOOperationProcessMix:
        case kAudioServerPlugInIOOperationConvertMix:
        case kAudioServerPlugInIOOperationWriteMix:
            return kAudioServerPlugInHostClientID;
        default:
            return kBenchClientID;
    }
}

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
    halhost::LocalHost host_;  // first: outlives the driver, which may call it until the end
    LoopDriver loop_;
    AudioServerPlugInDriverRef ref_ = nullptr;
    std::vector<AudioObjectID> started_;
};

// Probes that always find the companion application, so the devices stay published.
PresenceProbe AlwaysPresent();

}  // namespace quendrel::bench
