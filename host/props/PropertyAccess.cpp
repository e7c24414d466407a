#include "props/PropertyAccess.hpp"

#include <cstdio>

#include "core/CallRecord.hpp"
#include "core/CfRef.hpp"
#include "core/TerminalText.hpp"
#include "props/FourCC.hpp"

namespace halhost
{
namespace
{

constexpr pid_t kHostProcess = 0;

std::string AddressText(AudioObjectID object, const AudioObjectPropertyAddress& address)
{
    return "object " + std::to_string(object) + " '" + FourCCText(address.mSelector) + "' '" +
           FourCCText(address.mScope) + "' " + std::to_string(address.mElement);
}

std::string Answer(OSStatus status, const std::string& detail = {})
{
    if (status != 0)
        return StatusText(status);
    return detail.empty() ? std::string("ok") : "ok, " + detail;
}

}  // namespace

// One line per driver call, whole (one fprintf), so lines of two threads do not mix; counted
// as returned either way.
void PropertyAccess::Trace(const char* call,
                           AudioObjectID object,
                           const AudioObjectPropertyAddress& address,
                           const std::string& answer) const
{
    // Every driver call of this class is traced once it has returned.
    Returned();
    if (!traced_)
        return;
    PrintMessage(std::string("driver ") + call + "(" + AddressText(object, address) + ") -> " +
                 answer);
}

bool PropertyAccess::Has(AudioObjectID object, const AudioObjectPropertyAddress& address) const
{
    const bool has = MarkedDriver(DriverCall::HasProperty, driver_, object, 0, address.mSelector)
                         ->HasProperty(driver_, object, kHostProcess, &address) != 0;
    Trace("HasProperty", object, address, has ? "yes" : "no");
    return has;
}

std::optional<bool> PropertyAccess::IsSettable(AudioObjectID object,
                                               const AudioObjectPropertyAddress& address) const
{
    Boolean settable = 0;
    const OSStatus status =
        MarkedDriver(DriverCall::IsPropertySettable, driver_, object, 0, address.mSelector)
            ->IsPropertySettable(driver_, object, kHostProcess, &address, &settable);
    Trace("IsPropertySettable", object, address, Answer(status, settable ? "yes" : "no"));
    if (status != 0)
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
    data.Status =
        MarkedDriver(DriverCall::GetPropertyDataSize, driver_, object, 0, address.mSelector)
            ->GetPropertyDataSize(driver_, object, kHostProcess, &address, qualifierSize, qualifier,
                                  &size);
    Trace("GetPropertyDataSize", object, address,
          Answer(data.Status, std::to_string(size) + " bytes"));
    if (!data.Ok())
        return data;
    data.Claimed = size;
    if (data.TooLarge())
    {
        data.Status = kAudioHardwareBadPropertySizeError;
        return data;
    }
    data.Bytes.assign(size, 0);
    UInt32 used = 0;
    data.Status =
        MarkedDriver(DriverCall::GetPropertyData, driver_, object, 0, address.mSelector)
            ->GetPropertyData(driver_, object, kHostProcess, &address, qualifierSize, qualifier,
                              size, &used, data.Bytes.empty() ? nullptr : data.Bytes.data());
    Trace("GetPropertyData", object, address, Answer(data.Status, std::to_string(used) + " bytes"));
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
    const OSStatus status =
        MarkedDriver(DriverCall::SetPropertyData, driver_, object, 0, address.mSelector)
            ->SetPropertyData(driver_, object, kHostProcess, &address, 0, nullptr, size, data);
    Trace("SetPropertyData", object, address, Answer(status, std::to_string(size) + " bytes"));
    return status;
}

std::pair<OSStatus, CFTypeRef> PropertyAccess::CopyObject(
    AudioObjectID object,
    const AudioObjectPropertyAddress& address) const
{
    UInt32 size = 0;
    OSStatus status =
        MarkedDriver(DriverCall::GetPropertyDataSize, driver_, object, 0, address.mSelector)
            ->GetPropertyDataSize(driver_, object, kHostProcess, &address, 0, nullptr, &size);
    Trace("GetPropertyDataSize", object, address, Answer(status, std::to_string(size) + " bytes"));
    if (status != 0)
        return {status, nullptr};
    if (size < sizeof(CFTypeRef))
        return {kAudioHardwareBadPropertySizeError, nullptr};
    CFTypeRef value = nullptr;
    UInt32 used = 0;
    status = MarkedDriver(DriverCall::GetPropertyData, driver_, object, 0, address.mSelector)
                 ->GetPropertyData(driver_, object, kHostProcess, &address, 0, nullptr,
                                   sizeof value, &used, &value);
    Trace("GetPropertyData", object, address, Answer(status, "a CF object"));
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
    const OSStatus sized =
        MarkedDriver(DriverCall::GetPropertyDataSize, driver_, kAudioObjectPlugInObject, 0,
                     address.mSelector)
            ->GetPropertyDataSize(driver_, kAudioObjectPlugInObject, kHostProcess, &address,
                                  sizeof qualifier, &qualifier, &size);
    Returned();
    if (sized != 0 || size < sizeof(AudioObjectID))
        return kAudioObjectUnknown;
    AudioObjectID device = kAudioObjectUnknown;
    UInt32 used = 0;
    const OSStatus status =
        MarkedDriver(DriverCall::GetPropertyData, driver_, kAudioObjectPlugInObject, 0,
                     address.mSelector)
            ->GetPropertyData(driver_, kAudioObjectPlugInObject, kHostProcess, &address,
                              sizeof qualifier, &qualifier, sizeof device, &used, &device);
    Returned();
    if (status != 0 || used < sizeof device)
        return kAudioObjectUnknown;
    return device;
}

}  // namespace halhost
