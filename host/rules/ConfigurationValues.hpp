// ConfigurationValues: the values of a device's configuration properties, the ones that may
// change only inside PerformDeviceConfigurationChange (the device's nominal rate and its list,
// 'ring', 'clok', its control list, 'fsz#', and per scope its streams, latency and safety
// offset; each listed stream's physical and virtual formats, their lists and its latency), read
// as raw answers, and what differs between two readings as findings. Control threads (property
// calls).
#pragma once
#include <CoreAudio/AudioServerPlugIn.h>

#include <cstdint>
#include <string>
#include <vector>

#include "props/PropertyAccess.hpp"
#include "rules/Findings.hpp"

namespace halhost
{

struct ConfigurationValue
{
    AudioObjectID Object = kAudioObjectUnknown;
    AudioObjectPropertyAddress Address{};
    OSStatus Status = kAudioHardwareNoError;  // of the read; the bytes only when it succeeded
    std::vector<std::uint8_t> Bytes;
};

// One reading of a device, in a fixed order; properties the object does not have are left out.
struct ConfigurationValues
{
    AudioObjectID Device = kAudioObjectUnknown;
    std::vector<ConfigurationValue> Values;

    // The value read for a property, or null.
    const ConfigurationValue* Find(AudioObjectID object,
                                   const AudioObjectPropertyAddress& address) const;
};

ConfigurationValues ReadConfigurationValues(const PropertyAccess& access, AudioObjectID device);

// "'nsrt' of device 2" or "'pft ' of stream 3" with the scope where it is not global.
std::string ConfigurationPropertyName(const ConfigurationValue& value, bool isDevice);

// The value as text ("48000", a format), or the status of a refused read.
std::string ConfigurationValueText(const ConfigurationValue& value);

// A configuration-changed-unasked finding for every property whose answer differs between
// `before` and `after` (those read only once are left out: an object that came or went with a
// list that changed); `call` and `moment` say when the change was seen.
std::vector<Finding> ConfigurationDifferences(const ConfigurationValues& before,
                                              const ConfigurationValues& after,
                                              const std::string& call,
                                              const std::string& moment);

}  // namespace halhost
