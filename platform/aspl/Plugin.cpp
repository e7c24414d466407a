// Plugin.cpp: the plug-in object's properties and the published device list.

#include <aspl/Plugin.hpp>

#include "Convert.hpp"
#include "PropertyTable.hpp"

#include <algorithm>

namespace aspl
{

// Keeps the list of published devices and answers the plug-in's own properties, under the fixed ID
// kAudioObjectPlugInObject. Each device is held twice: in devices_, guarded by devicesMutex_,
// which serves the lookups, and among the children kept by Object, which sets its owner. AddDevice
// and RemoveDevice update both and only then notify the host, so that a host reading back sees the
// finished change. Removal ends by running the configuration changes still queued on the device.
Plugin::Plugin(std::shared_ptr<const Context> context, const PluginParameters& params)
    : Object(std::move(context), "Plugin", kAudioObjectPlugInObject), params_(params)
{
}

AudioClassID Plugin::GetClass() const
{
    return kAudioPlugInClassID;
}

AudioClassID Plugin::GetBaseClass() const
{
    return kAudioObjectClassID;
}

bool Plugin::IsInstance(AudioClassID classID) const
{
    return classID == kAudioPlugInClassID || Object::IsInstance(classID);
}

std::string Plugin::GetManufacturer() const
{
    return params_.Manufacturer;
}

std::string Plugin::GetResourceBundlePath() const
{
    return params_.ResourceBundlePath;
}

std::vector<AudioObjectID> Plugin::GetDeviceIDs() const
{
    std::lock_guard<std::mutex> lock(devicesMutex_);
    std::vector<AudioObjectID> ids;
    for (const std::shared_ptr<Device>& device : devices_)
        ids.push_back(device->GetID());
    return ids;
}

// Compares the UID text with each device in turn and returns the first match. Without a match the
// result is kAudioObjectUnknown, which the translate property passes on as a normal answer.
AudioObjectID Plugin::GetDeviceIDByUID(const std::string& uid) const
{
    std::lock_guard<std::mutex> lock(devicesMutex_);
    for (const std::shared_ptr<Device>& device : devices_)
    {
        if (device->GetDeviceUID() == uid)
            return device->GetID();
    }
    return kAudioObjectUnknown;
}

UInt32 Plugin::GetDeviceCount() const
{
    std::lock_guard<std::mutex> lock(devicesMutex_);
    return UInt32(devices_.size());
}

std::shared_ptr<Device> Plugin::GetDeviceByIndex(UInt32 idx) const
{
    std::lock_guard<std::mutex> lock(devicesMutex_);
    // The range check and the access share one lock. A count fetched earlier may be out of date by
    // now, so callers must expect null. The returned pointer keeps the device alive even if it is
    // removed afterwards.
    return idx < devices_.size() ? devices_[idx] : nullptr;
}

std::shared_ptr<Device> Plugin::GetDeviceByID(AudioObjectID deviceID) const
{
    std::lock_guard<std::mutex> lock(devicesMutex_);
    for (const std::shared_ptr<Device>& device : devices_)
    {
        if (device->GetID() == deviceID)
            return device;
    }
    return nullptr;
}

bool Plugin::HasDevice(std::shared_ptr<Device> device) const
{
    std::lock_guard<std::mutex> lock(devicesMutex_);
    // Compares pointers, not UIDs, and a null device is reported as absent.
    return device && std::find(devices_.begin(), devices_.end(), device) != devices_.end();
}

void Plugin::AddDevice(std::shared_ptr<Device> device)
{
    if (!device)
    {
        GetContext()->Tracer->Message("Plugin::AddDevice(): refusing a null device");
        return;
    }
    {
        // The search and the insertion share one lock, so two threads cannot both add the same
        // device. The block ends before the notification: a host that reads the device list in
        // response takes devicesMutex_ again, and would block if it were still held.
        std::lock_guard<std::mutex> lock(devicesMutex_);
        if (std::find(devices_.begin(), devices_.end(), device) != devices_.end())
        {
            GetContext()->Tracer->Message("Plugin::AddDevice(): refusing device %u: already added",
                                          unsigned(device->GetID()));
            return;
        }
        devices_.push_back(device);
    }
    AddOwnedObject(device);
    // Both lists changed, so both selectors go out in one notification.
    NotifyPropertiesChanged({kAudioObjectPropertyOwnedObjects, kAudioPlugInPropertyDeviceList});
}

void Plugin::RemoveDevice(std::shared_ptr<Device> device)
{
    if (!device)
    {
        GetContext()->Tracer->Message("Plugin::RemoveDevice(): refusing a null device");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(devicesMutex_);
        auto it = std::find(devices_.begin(), devices_.end(), device);
        if (it == devices_.end())
        {
            GetContext()->Tracer->Message("Plugin::RemoveDevice(): refusing device %u: not added",
                                          unsigned(device->GetID()));
            return;
        }
        // The device argument still holds a reference, so the device stays valid for the steps
        // that follow.
        devices_.erase(it);
    }
    // Runs before the notification, so that the owned objects and the device list agree when the
    // host asks again.
    RemoveOwnedObject(device->GetID());
    NotifyPropertiesChanged({kAudioObjectPropertyOwnedObjects, kAudioPlugInPropertyDeviceList});
    // The host no longer knows the device, so it will never perform what is still queued.
    device->RunPendingConfigurationChanges();
}

const detail::PropertyTable& Plugin::GetPropertyTable() const
{
    using P = Plugin;
    static const detail::PropertyTable table = [base = Object::GetPropertyTable()]() mutable
    {
        // Starts from the inherited entries; adding an entry with the same selector would replace
        // the inherited one.
        detail::PropertyTable t = base;
        t.Text<P>(kAudioObjectPropertyManufacturer,
                  [](const P& p, const auto&) { return p.GetManufacturer(); });
        t.Text<P>(kAudioPlugInPropertyResourceBundle,
                  [](const P& p, const auto&) { return p.GetResourceBundlePath(); });
        t.Array<AudioObjectID, P>(kAudioPlugInPropertyDeviceList,
                                  [](const P& p, const auto&) { return p.GetDeviceIDs(); });
        // The qualifier is a CFStringRef holding the UID; no match answers Unknown.
        t.Add({kAudioPlugInPropertyTranslateUIDToDevice,
               detail::PropertyKind::Scalar,
               UInt32(sizeof(AudioObjectID)),
               false,
               [](const Object& self, const detail::PropertyRequest& request,
                  detail::PropertyValue& out) -> OSStatus
               {
                   // The qualifier is a reference, not the characters themselves, so its size must
                   // be exactly that of a pointer. It is copied out bytewise, which needs no
                   // alignment.
                   if (request.QualifierDataSize != sizeof(CFStringRef))
                       return kAudioHardwareBadPropertySizeError;
                   if (!request.QualifierData)
                       return kAudioHardwareIllegalOperationError;
                   CFStringRef uid;
                   std::memcpy(&uid, request.QualifierData, sizeof(uid));
                   std::string text;
                   if (!detail::StringFromCF(uid, text))
                       return kAudioHardwareIllegalOperationError;
                   // The cast holds because this table is handed out only by Plugin, so self is a
                   // Plugin here.
                   const AudioObjectID id = static_cast<const P&>(self).GetDeviceIDByUID(text);
                   // This entry fills the bytes itself. Their count has to equal the element size
                   // given above, 4 for an AudioObjectID, because the size query answers with that
                   // figure without running the getter.
                   out.Bytes.resize(sizeof(id));
                   std::memcpy(out.Bytes.data(), &id, sizeof(id));
                   return kAudioHardwareNoError;
               },
               {}});
        return t;
    }();
    return table;
}

}  // namespace aspl
