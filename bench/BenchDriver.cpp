// bench/BenchDriver.cpp
#include "BenchDriver.hpp"

#include <aspl/Driver.hpp>

#include "presence/Presence.hpp"

#include <unistd.h>
#include <stdexcept>

namespace quendrel::bench
{
namespace
{

std::string KeyOf(CFStringRef key)
{
    char text[512] = {};
    if (key == nullptr || !CFStringGetCString(key, text, sizeof text, kCFStringEncodingUTF8))
        return {};
    return text;
}

void Check(OSStatus status, const char* what)
{
    if (status != kAudioHardwareNoError)
        throw std::runtime_error(std::string(what) + " failed with status " +
                                 std::to_string(status));
}

}  // namespace

BenchHost::BenchHost()
{
    handle_.Owner = this;
    handle_.Interface.PropertiesChanged = &PropertiesChanged;
    handle_.Interface.CopyFromStorage = &CopyFromStorage;
    handle_.Interface.WriteToStorage = &WriteToStorage;
    handle_.Interface.DeleteFromStorage = &DeleteFromStorage;
    handle_.Interface.RequestDeviceConfigurationChange = &RequestChange;
}

BenchHost::~BenchHost()
{
    for (auto& entry : storage_)
        CFRelease(entry.second);
}

void BenchHost::StoreString(const std::string& key, const std::string& text)
{
    CFStringRef value = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
    std::lock_guard<std::mutex> lock(mutex_);
    CFPropertyListRef& slot = storage_[key];
    if (slot != nullptr)
        CFRelease(slot);
    slot = value;
}

void BenchHost::PerformChanges(AudioServerPlugInDriverRef driver)
{
    std::vector<Change> changes;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        changes.swap(changes_);
    }
    for (const Change& c : changes)
        (*driver)->PerformDeviceConfigurationChange(driver, c.Device, c.Action, c.Info);
}

BenchHost& BenchHost::From(AudioServerPlugInHostRef host)
{
    return *reinterpret_cast<const Handle*>(host)->Owner;
}

OSStatus BenchHost::PropertiesChanged(AudioServerPlugInHostRef,
                                      AudioObjectID,
                                      UInt32,
                                      const AudioObjectPropertyAddress*)
{
    return kAudioHardwareNoError;
}

OSStatus BenchHost::CopyFromStorage(AudioServerPlugInHostRef host,
                                    CFStringRef key,
                                    CFPropertyListRef* out)
{
    BenchHost& self = From(host);
    *out = nullptr;
    std::lock_guard<std::mutex> lock(self.mutex_);
    auto it = self.storage_.find(KeyOf(key));
    if (it != self.storage_.end())
        *out = CFPropertyListCreateDeepCopy(nullptr, it->second, kCFPropertyListImmutable);
    return kAudioHardwareNoError;
}

OSStatus BenchHost::WriteToStorage(AudioServerPlugInHostRef host,
                                   CFStringRef key,
                                   CFPropertyListRef value)
{
    BenchHost& self = From(host);
    CFPropertyListRef copy =
        value ? CFPropertyListCreateDeepCopy(nullptr, value, kCFPropertyListImmutable) : nullptr;
    if (copy == nullptr)
        return kAudioHardwareIllegalOperationError;
    std::lock_guard<std::mutex> lock(self.mutex_);
    CFPropertyListRef& slot = self.storage_[KeyOf(key)];
    if (slot != nullptr)
        CFRelease(slot);
    slot = copy;
    return kAudioHardwareNoError;
}

OSStatus BenchHost::DeleteFromStorage(AudioServerPlugInHostRef host, CFStringRef key)
{
    BenchHost& self = From(host);
    std::lock_guard<std::mutex> lock(self.mutex_);
    auto it = self.storage_.find(KeyOf(key));
    if (it != self.storage_.end())
    {
        CFRelease(it->second);
        self.storage_.erase(it);
    }
    return kAudioHardwareNoError;
}

OSStatus BenchHost::RequestChange(AudioServerPlugInHostRef host,
                                  AudioObjectID device,
                                  UInt64 action,
                                  void* info)
{
    BenchHost& self = From(host);
    std::lock_guard<std::mutex> lock(self.mutex_);
    self.changes_.push_back({device, action, info});
    return kAudioHardwareNoError;
}

BenchDriver::BenchDriver(const LoopOptions& options,
                         const std::map<std::string, std::string>& stored)
    : loop_(MakeLoopDriver(options))
{
    for (const auto& [key, text] : stored)
        host_.StoreString(key, text);
    ref_ = loop_.Driver->GetReference();
    Check((*ref_)->Initialize(ref_, host_.Ref()), "Initialize");
    host_.PerformChanges(ref_);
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
    const AudioObjectPropertyAddress address = {kAudioLevelControlPropertyScalarValue,
                                                kAudioObjectPropertyScopeGlobal,
                                                kAudioObjectPropertyElementMain};
    Check((*ref_)->SetPropertyData(ref_, control, 0, &address, 0, nullptr, sizeof scalar, &scalar),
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
