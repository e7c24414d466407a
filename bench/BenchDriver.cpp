// bench/BenchDriver.cpp
#include "BenchDriver.hpp"

#include <aspl/Driver.hpp>

#include "presence/Presence.hpp"
#include "props/PropertyAccess.hpp"

#include <stdexcept>

namespace quendrel::bench
{
namespace
{

// Turns a failing status into an exception, so set-up stops at the failed call and no benchmark
// measures a half-prepared driver.
void Check(OSStatus status, const char* what)
{
    if (status != kAudioHardwareNoError)
        throw std::runtime_error(std::string(what) + " failed with status " +
                                 std::to_string(status));
}

}  // namespace

BenchDriver::BenchDriver(const LoopOptions& options,
                         const std::map<std::string, std::string>& stored)
    : loop_(MakeLoopDriver(options))
{
    // Seeding comes before Initialize, the call that hands the driver its host, so the stored
    // values are already there at the driver's first read.
    for (const auto& [key, text] : stored)
        if (!host_.StoreString(key, text))
            throw std::runtime_error("storing \"" + key + "\" failed");
    ref_ = loop_.Driver->GetReference();
    Check((*ref_)->Initialize(ref_, host_.Ref()), "Initialize");
    // The host performs changes only when asked: without this call, any requested during
    // Initialize would still be pending when the benchmark starts.
    host_.PerformConfigurationChanges(ref_);
}

halhost::DeviceNode BenchDriver::Node(AudioObjectID device) const
{
    // Enumerated afresh on each call, so the node shows the device as it is now.
    return halhost::EnumerateDevice(halhost::PropertyAccess(ref_), device);
}

std::unique_ptr<halhost::DeviceIo> BenchDriver::StartIo(AudioObjectID device,
                                                        std::uint32_t bufferFrames,
                                                        std::shared_ptr<halhost::PlaySource> play,
                                                        std::shared_ptr<halhost::RecordSink> record,
                                                        std::uint32_t clientID,
                                                        bool hostWork,
                                                        halhost::Timebase timebase) const
{
    halhost::CycleGeometry geometry;
    geometry.BufferFrames = bufferFrames;
    auto io = std::make_unique<halhost::DeviceIo>(ref_, Node(device), geometry, timebase);
    if (!hostWork)
        io->OmitHostWork();
    // The caller passes null for the direction the device lacks, as with `play` for the
    // Microphone.
    io->AddClient(clientID, std::move(play), std::move(record));
    io->Start();
    return io;
}

AudioObjectID BenchDriver::InputVolume(const aspl::Device& device)
{
    // The device must have an input volume control, since index 0 is dereferenced directly.
    return device.GetVolumeControlByIndex(kAudioObjectPropertyScopeInput, 0)->GetID();
}

void BenchDriver::SetScalarVolume(AudioObjectID control, Float32 scalar)
{
    Check(halhost::PropertyAccess(ref_).Write(
              control, halhost::Address(kAudioLevelControlPropertyScalarValue), &scalar,
              sizeof scalar),
          "setting the volume");
}

// Both probes answer from constants and touch no disk. PollSeconds is separate: callers set it to
// 0 to have no watcher thread.
PresenceProbe AlwaysPresent()
{
    PresenceProbe probe;
    probe.Bundle = [](const std::string&) { return Presence::Present; };
    probe.Applications = [] { return Presence::Present; };
    return probe;
}

}  // namespace quendrel::bench
