#include "props/ObjectTree.hpp"

#include <algorithm>

#include "core/CfRef.hpp"

namespace halhost
{
namespace
{

constexpr auto kGlobal = kAudioObjectPropertyScopeGlobal;
constexpr auto kInput = kAudioObjectPropertyScopeInput;
constexpr auto kOutput = kAudioObjectPropertyScopeOutput;

template <typename T>
T Or(std::optional<T> value, T fallback = T{})
{
    return value ? *value : fallback;
}

std::uint32_t U32(const PropertyAccess& access,
                  AudioObjectID object,
                  AudioObjectPropertySelector selector,
                  AudioObjectPropertyScope scope = kGlobal)
{
    return Or(access.Scalar<std::uint32_t>(object, Address(selector, scope)));
}

std::string Text(const PropertyAccess& access,
                 AudioObjectID object,
                 AudioObjectPropertySelector selector)
{
    return Or(access.String(object, Address(selector)));
}

std::vector<AudioObjectID> Ids(const PropertyAccess& access,
                               AudioObjectID object,
                               AudioObjectPropertySelector selector,
                               AudioObjectPropertyScope scope = kGlobal)
{
    return access.Array<AudioObjectID>(object, Address(selector, scope));
}

// A property-list value as text: strings as they are, anything else as XML.
std::optional<std::string> PlistText(CFTypeRef value)
{
    if (value == nullptr)
        return std::nullopt;
    if (auto text = CfStringText(value))
        return text;
    CfRef<CFDataRef> data(CFPropertyListCreateData(kCFAllocatorDefault, value,
                                                   kCFPropertyListXMLFormat_v1_0, 0, nullptr));
    if (!data)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data.Get())),
                       static_cast<std::size_t>(CFDataGetLength(data.Get())));
}

ScopeNode EnumerateScope(const PropertyAccess& access,
                         AudioObjectID device,
                         AudioObjectPropertyScope scope)
{
    ScopeNode node;
    node.Streams = Ids(access, device, kAudioDevicePropertyStreams, scope);
    node.Latency = U32(access, device, kAudioDevicePropertyLatency, scope);
    node.SafetyOffset = U32(access, device, kAudioDevicePropertySafetyOffset, scope);
    node.CanBeDefault = U32(access, device, kAudioDevicePropertyDeviceCanBeDefaultDevice, scope);
    node.CanBeDefaultForSystem =
        U32(access, device, kAudioDevicePropertyDeviceCanBeDefaultSystemDevice, scope);
    const auto stereo = access.Array<std::uint32_t>(
        device, Address(kAudioDevicePropertyPreferredChannelsForStereo, scope));
    if (stereo.size() == 2)
        node.StereoChannels = {stereo[0], stereo[1]};
    // Read as the server does; the layout itself is not kept.
    (void)access.Array<std::uint8_t>(device,
                                     Address(kAudioDevicePropertyPreferredChannelLayout, scope));
    return node;
}

StreamNode EnumerateStream(const PropertyAccess& access, AudioObjectID stream)
{
    StreamNode node;
    node.ID = stream;
    node.Class = U32(access, stream, kAudioObjectPropertyClass);
    node.Direction = U32(access, stream, kAudioStreamPropertyDirection);
    node.StartingChannel = U32(access, stream, kAudioStreamPropertyStartingChannel);
    node.Latency = U32(access, stream, kAudioStreamPropertyLatency);
    node.TerminalType = U32(access, stream, kAudioStreamPropertyTerminalType);
    node.IsActive = U32(access, stream, kAudioStreamPropertyIsActive) != 0;
    node.PhysicalFormat = Or(access.Scalar<AudioStreamBasicDescription>(
        stream, Address(kAudioStreamPropertyPhysicalFormat)));
    node.VirtualFormat = Or(access.Scalar<AudioStreamBasicDescription>(
        stream, Address(kAudioStreamPropertyVirtualFormat)));
    node.PhysicalFormats = access.Array<AudioStreamRangedDescription>(
        stream, Address(kAudioStreamPropertyAvailablePhysicalFormats));
    node.VirtualFormats = access.Array<AudioStreamRangedDescription>(
        stream, Address(kAudioStreamPropertyAvailableVirtualFormats));
    return node;
}

OtherNode EnumerateOther(const PropertyAccess& access, AudioObjectID object)
{
    OtherNode node;
    node.ID = object;
    node.Class = U32(access, object, kAudioObjectPropertyClass);
    node.BaseClass = U32(access, object, kAudioObjectPropertyBaseClass);
    node.Name = Text(access, object, kAudioObjectPropertyName);
    return node;
}

ControlNode EnumerateControl(const PropertyAccess& access, AudioObjectID control)
{
    ControlNode node;
    node.ID = control;
    node.Class = U32(access, control, kAudioObjectPropertyClass);
    node.BaseClass = U32(access, control, kAudioObjectPropertyBaseClass);
    node.Scope = U32(access, control, kAudioControlPropertyScope);
    node.Element = U32(access, control, kAudioControlPropertyElement);
    if (node.Class == kAudioVolumeControlClassID || node.BaseClass == kAudioLevelControlClassID)
    {
        node.Scalar = access.Scalar<float>(control, Address(kAudioLevelControlPropertyScalarValue));
        node.Decibels =
            access.Scalar<float>(control, Address(kAudioLevelControlPropertyDecibelValue));
        node.DecibelRange = access.Scalar<AudioValueRange>(
            control, Address(kAudioLevelControlPropertyDecibelRange));
    }
    else if (node.Class == kAudioMuteControlClassID ||
             node.BaseClass == kAudioBooleanControlClassID)
    {
        node.BoolValue =
            access.Scalar<std::uint32_t>(control, Address(kAudioBooleanControlPropertyValue));
    }
    return node;
}

}  // namespace

std::string DeviceNode::DirectionText() const
{
    if (HasInput() && HasOutput())
        return "input+output";
    if (HasInput())
        return "input";
    if (HasOutput())
        return "output";
    return "none";
}

const DeviceNode* ObjectTree::FindDevice(AudioObjectID id) const
{
    for (const DeviceNode& device : Devices)
        if (device.ID == id)
            return &device;
    return nullptr;
}

std::vector<CustomProperty> ReadCustomProperties(const PropertyAccess& access, AudioObjectID object)
{
    std::vector<CustomProperty> result;
    const auto infos = access.Array<AudioServerPlugInCustomPropertyInfo>(
        object, Address(kAudioObjectPropertyCustomPropertyInfoList));
    for (const auto& info : infos)
    {
        CustomProperty property;
        property.Selector = info.mSelector;
        property.DataType = info.mPropertyDataType;
        if (info.mPropertyDataType == kAudioServerPlugInCustomPropertyDataTypeCFString ||
            info.mPropertyDataType == kAudioServerPlugInCustomPropertyDataTypeCFPropertyList)
        {
            auto [status, value] = access.CopyObject(object, Address(info.mSelector));
            CfRef<CFTypeRef> owned(value);
            if (status == 0)
                property.Text = PlistText(owned.Get());
        }
        result.push_back(std::move(property));
    }
    return result;
}

DeviceNode EnumerateDevice(const PropertyAccess& access, AudioObjectID device)
{
    DeviceNode node;
    node.ID = device;
    node.Class = U32(access, device, kAudioObjectPropertyClass);
    node.BaseClass = U32(access, device, kAudioObjectPropertyBaseClass);
    node.Owner = U32(access, device, kAudioObjectPropertyOwner);
    node.Name = Text(access, device, kAudioObjectPropertyName);
    node.Manufacturer = Text(access, device, kAudioObjectPropertyManufacturer);
    node.UID = Text(access, device, kAudioDevicePropertyDeviceUID);
    node.ModelUID = Text(access, device, kAudioDevicePropertyModelUID);
    node.TransportType = U32(access, device, kAudioDevicePropertyTransportType);
    node.Alive = U32(access, device, kAudioDevicePropertyDeviceIsAlive) != 0;
    node.Running = U32(access, device, kAudioDevicePropertyDeviceIsRunning) != 0;
    node.Hidden = U32(access, device, kAudioDevicePropertyIsHidden) != 0;
    node.ClockDomain = U32(access, device, kAudioDevicePropertyClockDomain);
    node.SampleRate =
        Or(access.Scalar<double>(device, Address(kAudioDevicePropertyNominalSampleRate)));
    node.SampleRates = access.Array<AudioValueRange>(
        device, Address(kAudioDevicePropertyAvailableNominalSampleRates));
    node.ZeroTimeStampPeriod = U32(access, device, kAudioDevicePropertyZeroTimeStampPeriod);
    node.ClockAlgorithm = U32(access, device, kAudioDevicePropertyClockAlgorithm);
    node.ClockIsStable = U32(access, device, kAudioDevicePropertyClockIsStable) != 0;
    node.Related = Ids(access, device, kAudioDevicePropertyRelatedDevices);
    node.ConfigurationApplication =
        Text(access, device, kAudioDevicePropertyConfigurationApplication);
    node.Icon = Text(access, device, kAudioDevicePropertyIcon);
    node.ControlIDs = Ids(access, device, kAudioObjectPropertyControlList);
    node.Custom = ReadCustomProperties(access, device);
    node.Input = EnumerateScope(access, device, kInput);
    node.Output = EnumerateScope(access, device, kOutput);
    for (AudioObjectID stream : node.Input.Streams)
        node.Streams.push_back(EnumerateStream(access, stream));
    for (AudioObjectID stream : node.Output.Streams)
        node.Streams.push_back(EnumerateStream(access, stream));
    for (AudioObjectID control : node.ControlIDs)
        node.Controls.push_back(EnumerateControl(access, control));
    for (AudioObjectID owned : Ids(access, device, kAudioObjectPropertyOwnedObjects))
    {
        const bool known =
            std::find(node.ControlIDs.begin(), node.ControlIDs.end(), owned) !=
                node.ControlIDs.end() ||
            std::any_of(node.Streams.begin(), node.Streams.end(),
                        [&](const StreamNode& stream) { return stream.ID == owned; });
        if (!known)
            node.Others.push_back(EnumerateOther(access, owned));
    }
    return node;
}

std::vector<OtherNode> EnumeratePlugInOthers(const PropertyAccess& access, const PlugInNode& plugIn)
{
    std::vector<OtherNode> others;
    std::vector<AudioObjectID> ids = plugIn.Boxes;
    for (AudioObjectID owned : plugIn.Owned)
        if (std::find(ids.begin(), ids.end(), owned) == ids.end())
            ids.push_back(owned);
    for (AudioObjectID id : ids)
        if (std::find(plugIn.DeviceIDs.begin(), plugIn.DeviceIDs.end(), id) ==
            plugIn.DeviceIDs.end())
            others.push_back(EnumerateOther(access, id));
    return others;
}

ObjectTree EnumerateTree(const PropertyAccess& access)
{
    ObjectTree tree;
    const AudioObjectID plugIn = kAudioObjectPlugInObject;
    tree.PlugIn.Class = U32(access, plugIn, kAudioObjectPropertyClass);
    tree.PlugIn.BaseClass = U32(access, plugIn, kAudioObjectPropertyBaseClass);
    tree.PlugIn.Manufacturer = Text(access, plugIn, kAudioObjectPropertyManufacturer);
    tree.PlugIn.ResourceBundle = Text(access, plugIn, kAudioPlugInPropertyResourceBundle);
    tree.PlugIn.DeviceIDs = Ids(access, plugIn, kAudioPlugInPropertyDeviceList);
    tree.PlugIn.Owned = Ids(access, plugIn, kAudioObjectPropertyOwnedObjects);
    tree.PlugIn.Boxes = Ids(access, plugIn, kAudioPlugInPropertyBoxList);
    tree.PlugIn.Others = EnumeratePlugInOthers(access, tree.PlugIn);
    tree.PlugIn.Custom = ReadCustomProperties(access, plugIn);
    for (AudioObjectID device : tree.PlugIn.DeviceIDs)
        tree.Devices.push_back(EnumerateDevice(access, device));
    return tree;
}

}  // namespace halhost
