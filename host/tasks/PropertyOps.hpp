// PropertyOps: what `get`, `set` and `run --set` do with one property: find the object (by ID,
// UID or visible name, waiting for late devices), check the selector exists there (a device
// hands control selectors such as 'lcsv' on to its matching control), decode the value by its
// type and encode new values. Main thread; throws HostError (Lookup, Value).
#pragma once
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "props/PropertyTarget.hpp"
#include "props/ValueCodec.hpp"
#include "session/Session.hpp"

namespace halhost
{

struct ResolvedProperty
{
    AudioObjectID Object = kAudioObjectUnknown;
    AudioObjectPropertyAddress Address{};
    ValueType Type = ValueType::Bytes;
    std::string Name;  // "'lcsv' of object 12", for messages
    // When a device's control answers for the device (a control selector named on a device):
    // the device named, and the class of the control that answered (Object).
    AudioObjectID Device = kAudioObjectUnknown;
    AudioClassID ControlClass = 0;
    // The name of the device that Object is, or whose control it is; empty for other objects.
    std::string DeviceName;
};

// The selector of a control value named as clients name it: volume ('lcsv'), volume-db
// ('lcdv'), mute ('bcvl'); nothing for any other word.
std::optional<AudioObjectPropertySelector> ControlValueSelector(const std::string& name);

// The object named by `text`; throws HostError (Lookup) when there is none after `wait`.
AudioObjectID RequireObject(const Session& session,
                            const std::string& text,
                            std::chrono::milliseconds wait);

ResolvedProperty ResolveProperty(const Session& session,
                                 const PropertyTarget& target,
                                 std::chrono::milliseconds wait);

// A value as read: the raw bytes of its type, or the text of a CF value.
struct PropertyValue
{
    ValueType Type = ValueType::Bytes;
    std::vector<std::uint8_t> Bytes;  // not for CF references
    std::string CfText;               // for CF references
};

// The value, read once; throws HostError (Value) when the plug-in refuses the read.
PropertyValue ReadPropertyValue(const Session& session, const ResolvedProperty& property);

// The value as text ("48000", "on", "1 2 3").
std::string ValueText(const PropertyValue& value);

// The value as JSON: numbers as numbers (see ValueJson).
nlohmann::json ValueJson(const PropertyValue& value);

// The value as text.
std::string ReadProperty(const Session& session, const ResolvedProperty& property);

// Writes `values` (encoded by the property's type), then waits until the host has carried out
// whatever configuration change the plug-in asked for in return.
void WriteProperty(Session& session,
                   const ResolvedProperty& property,
                   const std::vector<std::string>& values);

// Waits (up to `wait`) until a custom CFString property reads back containing `text`, and
// then for the storage write that follows a change the plug-in keeps. False on timeout.
bool WaitForCustomValue(Session& session,
                        const ResolvedProperty& property,
                        const std::string& text,
                        std::uint64_t writesBefore,
                        std::chrono::milliseconds wait);

}  // namespace halhost
