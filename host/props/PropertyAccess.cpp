#include "props/PropertyAccess.hpp"

#include "core/CfRef.hpp"

namespace halhost
{
namespace
{

constexpr pid_t kHostProcess = 0;

}  // namespace

bool PropertyAccess::Has(AudioObjectID object, const AudioObjectPropertyAddress& address) const
{
    return (*driver_)->HasProperty(driver_, object, kHostProcess, &address) != 0;
}

std::optional<bool> PropertyAccess::IsSettable(AudioObjectID object,
                                               const AudioObjectPropertyAddress& address) const
{
    Boolean settable = 0;
    if ((*driver_)->IsPropertySettable(driver_, object, kHostProcess, &address, &settable) != 0)
        return std::nullopt;
    return settable != 0;
}

PropertyData PropertyAccess::Read(AudioObjectID object,
                                  const AudioObjectPropertyAddress& address,
                                  const void* qualifier,
                                  UInt32 qualifierSize) const
{
    PropertyData data;
    UInt32 size = 0;
    data.Status = (*driver_)->GetPropertyDataSize(driver_, object, kHostProcess, &address,
                                                  qualifierSize, qualifier, &size);
    if (!data.Ok())
        return data;
    data.Bytes.assign(size, 0);
    UInt32 used = 0;
    data.Status = (*driver_)->GetPropertyData(driver_, object, kHostProcess, &address,
                                              qualifierSize, qualifier, size, &used,
                                              data.Bytes.empty() ? nullptr : data.Bytes.data());
    if (!data.Ok())
    {
        data.Bytes.clear();
        return data;
    }
    data.Bytes.resize(std::min(used, size));
    return data;
}

OSStatus PropertyAccess::Write(AudioObjectID object,
                               const AudioObjectPropertyAddress& address,
                               const void* data,
                               UInt32 size) const
{
    return (*driver_)->SetPropertyData(driver_, object, kHostProcess, &address, 0, nullptr, size,
                                       data);
}

std::pair<OSStatus, CFTypeRef> PropertyAccess::CopyObject(
    AudioObjectID object,
    const AudioObjectPropertyAddress& address) const
{
    UInt32 size = 0;
    OSStatus status =
        (*driver_)->GetPropertyDataSize(driver_, object, kHostProcess, &address, 0, nullptr, &size);
    if (status != 0)
        return {status, nullptr};
    if (size < sizeof(CFTypeRef))
        return {kAudioHardwareBadPropertySizeError, nullptr};
    CFTypeRef value = nullptr;
    UInt32 used = 0;
    status = (*driver_)->GetPropertyData(driver_, object, kHostProcess, &address, 0, nullptr,
                                         sizeof value, &used, &value);
    if (status != 0)
    {
        // A failed call hands nothing over.
        return {status, nullptr};
    }
    return {status, value};
}

std::optional<std::string> PropertyAccess::String(AudioObjectID object,
                                                  const AudioObjectPropertyAddress& address) const
{
    if (!Has(object, address))
        return std::nullopt;
    auto [status, value] = CopyObject(object, address);
    CfRef<CFTypeRef> owned(value);
    if (status != 0 || !owned)
        return std::nullopt;
    if (CFGetTypeID(owned.Get()) == CFURLGetTypeID())
        return CfStringText(CFURLGetString(static_cast<CFURLRef>(owned.Get())));
    return CfStringText(owned.Get());
}

AudioObjectID PropertyAccess::DeviceForUID(const std::string& uid) const
{
    CfRef<CFStringRef> text = MakeCfString(uid);
    if (!text)
        return kAudioObjectUnknown;
    const CFStringRef qualifier = text.Get();
    const auto address = Address(kAudioPlugInPropertyTranslateUIDToDevice);
    UInt32 size = 0;
    if ((*driver_)->GetPropertyDataSize(driver_, kAudioObjectPlugInObject, kHostProcess, &address,
                                        sizeof qualifier, &qualifier, &size) != 0 ||
        size < sizeof(AudioObjectID))
        return kAudioObjectUnknown;
    AudioObjectID device = kAudioObjectUnknown;
    UInt32 used = 0;
    const OSStatus status =
        (*driver_)->GetPropertyData(driver_, kAudioObjectPlugInObject, kHostProcess, &address,
                                    sizeof qualifier, &qualifier, sizeof device, &used, &device);
    if (status != 0 || used < sizeof device)
        return kAudioObjectUnknown;
    return device;
}

}  // namespace halhost
