// bench/BenchDriver.cpp
#include "BenchDriver.hpp"

#include <aspl/Driver.hpp>

#include "presence/Presence.hpp"
#include "props/PropertyAccess.hpp"

#include <unistd.h>
#include <stdexcept>

namespace quendrel::bench
{
namespace
{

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
    for (const auto& [key, text] : stored)
        if (!host_.StoreString(key, text))
            throw std::runtime_error("storing \"" + key + "\" failed");
    ref_ = loop_.Driver->GetReference();
    Check((*ref_)->Initialize(ref_, host_.Ref()), "Initialize");
    host_.PerformConfigurationChanges(ref_);
}

BenchDriver::~BenchDriver()
{
    for (AudioObjectID device : started_)
    {
        (*ref_)->StopIO(ref_, device, kBenchClientID);
        AudioServerPlugInClientInfo info{};
        info.mClientID = kBenchClientID;
        info.mProcessID = getpid();
        (*ref_)->RemoveDeviceClient(ref_, device, &info);
    }
}

AudioObjectID BenchDriver::InputStream(const aspl::Device& device)
{
    return device.GetStreamByIndex(aspl::Direction::Input, 0)->GetID();
}

AudioObjectID BenchDriver::OutputStream(const aspl::Device& device)
{
    return device.GetStreamByIndex(aspl::Direction::Output, 0)->GetID();
}

AudioObjectID BenchDriver::InputVolume(const aspl::Device& device)
{
    return device.GetVolumeControlByIndex(kAudioObjectPropertyScopeInput, 0)->GetID();
}

void BenchDriver::StartIO(AudioObjectID device)
{
    AudioServerPlugInClientInfo info{};
    info.mClientID = kBenchClientID;
    info.mProcessID = getpid();
    info.mIsNativeEndian = 1;
    Check((*ref_)->AddDeviceClient(ref_, device, &info), "AddDeviceClient");
    Check((*ref_)->StartIO(ref_, device, kBenchClientID), "StartIO");
    started_.push_back(device);
}

void BenchDriver::SetScalarVolume(AudioObjectID control, Float32 scalar)
{
    Check(halhost::PropertyAccess(ref_).Write(
              control, halhost::Address(kAudioLevelControlPropertyScalarValue), &scalar,
              sizeof scalar),
          "setting the volume");
}

PresenceProbe AlwaysPresent()
{
    PresenceProbe probe;
    probe.Bundle = [](const std::string&) { return Presence::Present; };
    probe.Applications = [] { return Presence::Present; };
    return probe;
}

}  // namespace quendrel::bench
