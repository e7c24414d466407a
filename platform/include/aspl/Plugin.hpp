// Plugin.hpp: the plug-in object (ID 1), which publishes the devices. AddDevice and RemoveDevice
// may be called from any non-real-time thread, also while the host runs IO on other devices.
#pragma once

#include <aspl/Device.hpp>
#include <aspl/Object.hpp>

#include <CoreAudio/AudioServerPlugIn.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace aspl
{

struct PluginParameters
{
    std::string Manufacturer = "libASPL";  // GetManufacturer()
    std::string ResourceBundlePath = "";   // GetResourceBundlePath(); empty: the bundle itself
};

// Plugin: class 'aplg', base 'aobj'.
//
// A device is published while the plug-in owns it: AddDevice and RemoveDevice update the list
// and the ownership at once (no configuration change) and notify 'ownd' and 'dev#' on object 1.
// A repeated add or remove is refused with a trace line.
class Plugin : public Object
{
public:
    explicit Plugin(std::shared_ptr<const Context> context, const PluginParameters& params = {});

    AudioClassID GetClass() const override;
    AudioClassID GetBaseClass() const override;
    bool IsInstance(AudioClassID classID) const override;

    /** @name Getters */
    virtual std::string GetManufacturer() const;              // 'lmak'
    virtual std::string GetResourceBundlePath() const;        // 'rsrc'
    virtual std::vector<AudioObjectID> GetDeviceIDs() const;  // 'dev#'
    // 'uidd': kAudioObjectUnknown when no device has the UID.
    virtual AudioObjectID GetDeviceIDByUID(const std::string& uid) const;

    /** @name Devices */
    UInt32 GetDeviceCount() const;
    std::shared_ptr<Device> GetDeviceByIndex(UInt32 idx) const;
    std::shared_ptr<Device> GetDeviceByID(AudioObjectID deviceID) const;
    bool HasDevice(std::shared_ptr<Device> device) const;
    void AddDevice(std::shared_ptr<Device> device);
    void RemoveDevice(std::shared_ptr<Device> device);

protected:
    const detail::PropertyTable& GetPropertyTable() const override;

private:
    const PluginParameters params_;

    mutable std::mutex devicesMutex_;
    std::vector<std::shared_ptr<Device>> devices_;  // guarded by devicesMutex_
};

}  // namespace aspl
