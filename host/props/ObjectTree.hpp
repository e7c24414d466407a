// ObjectTree: what the host knows of the plug-in's objects after enumerating them (the plug-in
// object, its devices, their streams and controls, custom properties with their values), and the
// enumeration itself, property by property in the audio server's order. Plain data; built on
// the control thread, copied to whoever prints it.
#pragma once
#include <CoreAudio/AudioServerPlugIn.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "props/PropertyAccess.hpp"

namespace halhost
{

struct CustomProperty
{
    AudioObjectPropertySelector Selector = 0;
    std::uint32_t DataType = 0;       // 'cfst' or 'plst'
    std::optional<std::string> Text;  // the value as text, when it could be read
};

struct StreamNode
{
    AudioObjectID ID = kAudioObjectUnknown;
    std::uint32_t Class = 0;
    std::uint32_t Direction = 0;  // 0 output, 1 input
    std::uint32_t StartingChannel = 0;
    std::uint32_t Latency = 0;
    std::uint32_t TerminalType = 0;
    bool IsActive = false;
    AudioStreamBasicDescription PhysicalFormat{};
    AudioStreamBasicDescription VirtualFormat{};
    std::vector<AudioStreamRangedDescription> PhysicalFormats;
    std::vector<AudioStreamRangedDescription> VirtualFormats;
};

struct ControlNode
{
    AudioObjectID ID = kAudioObjectUnknown;
    std::uint32_t Class = 0;
    std::uint32_t BaseClass = 0;
    std::uint32_t Scope = 0;
    std::uint32_t Element = 0;
    std::optional<float> Scalar;                  // volume
    std::optional<float> Decibels;                // volume
    std::optional<AudioValueRange> DecibelRange;  // volume
    std::optional<std::uint32_t> BoolValue;       // mute
};

// An object of a class the host has no record for (a box, a clock-source control of another
// driver, ...): what any object answers.
struct OtherNode
{
    AudioObjectID ID = kAudioObjectUnknown;
    std::uint32_t Class = 0;
    std::uint32_t BaseClass = 0;
    std::string Name;
};

// The per-direction properties of a device.
struct ScopeNode
{
    std::vector<AudioObjectID> Streams;
    std::uint32_t Latency = 0;
    std::uint32_t SafetyOffset = 0;
    bool CanBeDefault = false;
    bool CanBeDefaultForSystem = false;
    std::array<std::uint32_t, 2> StereoChannels{0, 0};
};

struct DeviceNode
{
    AudioObjectID ID = kAudioObjectUnknown;
    std::uint32_t Class = 0;
    std::uint32_t BaseClass = 0;
    AudioObjectID Owner = kAudioObjectUnknown;
    std::string Name;
    std::string Manufacturer;
    std::string UID;
    std::string ModelUID;
    std::uint32_t TransportType = 0;
    bool Alive = false;
    bool Running = false;
    bool Hidden = false;
    std::uint32_t ClockDomain = 0;
    double SampleRate = 0.0;
    std::vector<AudioValueRange> SampleRates;
    std::uint32_t ZeroTimeStampPeriod = 0;
    std::uint32_t ClockAlgorithm = 0;
    bool ClockIsStable = false;
    std::vector<AudioObjectID> Related;
    std::string ConfigurationApplication;
    std::string Icon;
    std::vector<AudioObjectID> ControlIDs;
    std::vector<CustomProperty> Custom;
    ScopeNode Input;
    ScopeNode Output;
    std::vector<StreamNode> Streams;
    std::vector<ControlNode> Controls;
    std::vector<OtherNode> Others;  // owned objects that are neither streams nor controls

    bool HasInput() const { return !Input.Streams.empty(); }
    bool HasOutput() const { return !Output.Streams.empty(); }
    // "input", "output", "input+output" or "none".
    std::string DirectionText() const;
};

// What an entry of the plug-in's device list ('dev#') is. Only devices, each once, become
// devices of the tree; the rules name the rest.
enum class ListedAs : std::uint8_t
{
    Device,
    Nothing,     // no object answers to the ID
    PlugIn,      // the plug-in object itself
    Stream,      // a stream
    OtherClass,  // an object of a class that is no device
    Repeated,    // a device listed before
};

struct ListedEntry
{
    AudioObjectID ID = kAudioObjectUnknown;
    ListedAs Is = ListedAs::Device;
    AudioClassID Class = 0;  // as the object answered it (0 when it did not)
};

struct PlugInNode
{
    std::uint32_t Class = 0;
    std::uint32_t BaseClass = 0;
    std::string Manufacturer;
    std::string ResourceBundle;
    std::vector<AudioObjectID> DeviceIDs;  // 'dev#' as answered
    std::vector<AudioObjectID> Owned;
    std::vector<AudioObjectID> Boxes;  // 'box#'
    std::vector<CustomProperty> Custom;
    std::vector<OtherNode> Others;  // boxes and owned objects that are not devices
};

struct ObjectTree
{
    PlugInNode PlugIn;
    std::vector<DeviceNode> Devices;  // in 'dev#' order, hidden ones included, devices only

    const DeviceNode* FindDevice(AudioObjectID id) const;
};

// What each entry of a device list is, in the list's order.
std::vector<ListedEntry> ClassifyDeviceList(const PropertyAccess& access,
                                            const std::vector<AudioObjectID>& listed);
// The entries of a device list that are devices, each once, in the list's order.
std::vector<AudioObjectID> UsableDeviceIDs(const PropertyAccess& access,
                                           const std::vector<AudioObjectID>& listed);

// Reads everything the host knows about one device (its streams and controls too).
DeviceNode EnumerateDevice(const PropertyAccess& access, AudioObjectID device);
// The plug-in's boxes and owned objects that are not in its device list.
std::vector<OtherNode> EnumeratePlugInOthers(const PropertyAccess& access,
                                             const PlugInNode& plugIn);
// Reads the plug-in object and every device in its 'dev#' list.
ObjectTree EnumerateTree(const PropertyAccess& access);
// The custom properties an object declares ('cust'), with their values.
std::vector<CustomProperty> ReadCustomProperties(const PropertyAccess& access,
                                                 AudioObjectID object);

}  // namespace halhost
