// bench/BenchDriver.hpp
// BenchDriver: the plug-in's driver assembled in this process (MakeLoopDriver with the options
// a benchmark injects) and initialised with a small host of our own, so benchmarks call the
// driver's C interface exactly as an audio server does. The host is hal-host's LocalHost
// (storage in memory, configuration changes performed when asked); a device's IO cycle is
// hal-host's DeviceIo, on the device as hal-host enumerates it (Node). Set-up code only: nothing
// here is timed.
#pragma once

#include <CoreAudio/AudioServerPlugIn.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "io/DeviceIo.hpp"
#include "plugin/LoopDriver.hpp"
#include "props/ObjectTree.hpp"
#include "session/LocalHost.hpp"

namespace quendrel::bench
{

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

    // The device as hal-host enumerates it through the interface.
    halhost::DeviceNode Node(AudioObjectID device) const;
    // hal-host's IO of the device in cycles of `bufferFrames`, started, with one client (ID
    // `clientID`) that plays `play` on an output device or records into `record` on an input
    // one, and without the host's own work (DeviceIo::OmitHostWork) unless `hostWork`. Destroy
    // it before this driver.
    std::unique_ptr<halhost::DeviceIo> StartIo(AudioObjectID device,
                                               std::uint32_t bufferFrames,
                                               std::shared_ptr<halhost::PlaySource> play,
                                               std::shared_ptr<halhost::RecordSink> record,
                                               std::uint32_t clientID = 1,
                                               bool hostWork = false,
                                               halhost::Timebase timebase = {}) const;
    // A device's input volume control.
    static AudioObjectID InputVolume(const aspl::Device& device);
    // Sets a volume control's scalar value through the interface.
    void SetScalarVolume(AudioObjectID control, Float32 scalar);

private:
    halhost::LocalHost host_;  // first: outlives the driver, which may call it until the end
    LoopDriver loop_;
    AudioServerPlugInDriverRef ref_ = nullptr;
};

// Probes that always find the companion application, so the devices stay published.
PresenceProbe AlwaysPresent();

}  // namespace quendrel::bench
