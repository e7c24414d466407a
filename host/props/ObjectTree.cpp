#include "props/ObjectTree.hpp"

#include <algorithm>
#include <type_traits>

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

template <typename T>
struct IsVector : std::false_type
{
};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type
{
};

// One global property into a field, read as the field's type says: a flag from a UInt32,
// text from a CFString, arrays and plain values as they are.
template <typename T>
void ReadInto(const PropertyAccess& access,
              AudioObjectID object,
              AudioObjectPropertySelector selector,
              T& field)
{
    if constexpr (std::is_same_v<T, bool>)
        field = U32(access, object, selector) != 0;
    else if constexpr (std::is_same_v<T, std::string>)
        field = Text(access, object, selector);
    else if constexpr (IsVector<T>::value)
        field = access.Array<typename T::value_type>(object, Address(selector));
    else
        field = Or(access.Scalar<T>(object, Address(selector)));
}

// A row of a node's table: the selector and the field it fills.
template <typename Node>
struct FieldRead
{
    AudioObjectPropertySelector Selector;
    void (*Read)(const PropertyAccess&, AudioObjectID, AudioObjectPropertySelector, Node&);
};

template <typename Node, auto Member>
void Into(const PropertyAccess& access,
          AudioObjectID object,
          AudioObjectPropertySelector selector,
          Node& node)
{
    ReadInto(access, object, selector, node.*Member);
}

template <typename Node, std::size_t N>
void ReadFields(const PropertyAccess& access,
                AudioObjectID object,
                const FieldRead<Node> (&fields)[N],
                Node& node)
{
    for (const FieldRead<Node>& field : fields)
        field.Read(access, object, field.Selector, node);
}

// A device's global properties, in the order the audio server reads them.
constexpr FieldRead<DeviceNode> kDeviceFields[] = {
    {kAudioObjectPropertyClass, &Into<DeviceNode, &DeviceNode::Class>},
    {kAudioObjectPropertyBaseClass, &Into<DeviceNode, &DeviceNode::BaseClass>},
    {kAudioObjectPropertyOwner, &Into<DeviceNode, &DeviceNode::Owner>},
    {kAudioObjectPropertyName, &Into<DeviceNode, &DeviceNode::Name>},
    {kAudioObjectPropertyManufacturer, &Into<DeviceNode, &DeviceNode::Manufacturer>},
    {kAudioDevicePropertyDeviceUID, &Into<DeviceNode, &DeviceNode::UID>},
    {kAudioDevicePropertyModelUID, &Into<DeviceNode, &DeviceNode::ModelUID>},
    {kAudioDevicePropertyTransportType, &Into<DeviceNode, &DeviceNode::TransportType>},
    {kAudioDevicePropertyDeviceIsAlive, &Into<DeviceNode, &DeviceNode::Alive>},
    {kAudioDevicePropertyDeviceIsRunning, &Into<DeviceNode, &DeviceNode::Running>},
    {kAudioDevicePropertyIsHidden, &Into<DeviceNode, &DeviceNode::Hidden>},
    {kAudioDevicePropertyClockDomain, &Into<DeviceNode, &DeviceNode::ClockDomain>},
    {kAudioDevicePropertyNominalSampleRate, &Into<DeviceNode, &DeviceNode::SampleRate>},
    {kAudioDevicePropertyAvailableNominalSampleRates, &Into<DeviceNode, &DeviceNode::SampleRates>},
    {kAudioDevicePropertyZeroTimeStampPeriod, &Into<DeviceNode, &DeviceNode::ZeroTimeStampPeriod>},
    {kAudioDevicePropertyClockAlgorithm, &Into<DeviceNode, &DeviceNode::ClockAlgorithm>},
    {kAudioDevicePropertyClockIsStable, &Into<DeviceNode, &DeviceNode::ClockIsStable>},
    {kAudioDevicePropertyRelatedDevices, &Into<DeviceNode, &DeviceNode::Related>},
    {kAudioDevicePropertyConfigurationApplication,
     &Into<DeviceNode, &DeviceNode::ConfigurationApplication>},
    {kAudioDevicePropertyIcon, &Into<DeviceNode, &DeviceNode::Icon>},
    {kAudioObjectPropertyControlList, &Into<DeviceNode, &DeviceNode::ControlIDs>},
};

// A stream's properties, in the order the audio server reads them.
constexpr FieldRead<StreamNode> kStreamFields[] = {
    {kAudioObjectPropertyClass, &Into<StreamNode, &StreamNode::Class>},
    {kAudioStreamPropertyDirection, &Into<StreamNode, &StreamNode::Direction>},
    {kAudioStreamPropertyStartingChannel, &Into<StreamNode, &StreamNode::StartingChannel>},
    {kAudioStreamPropertyLatency, &Into<StreamNode, &StreamNode::Latency>},
    {kAudioStreamPropertyTerminalType, &Into<StreamNode, &StreamNode::TerminalType>},
    {kAudioStreamPropertyIsActive, &Into<StreamNode, &StreamNode::IsActive>},
    {kAudioStreamPropertyPhysicalFormat, &Into<StreamNode, &StreamNode::PhysicalFormat>},
    {kAudioStreamPropertyVirtualFormat, &Into<StreamNode, &StreamNode::VirtualFormat>},
    {kAudioStreamPropertyAvailablePhysicalFormats, &Into<StreamNode, &StreamNode::PhysicalFormats>},
    {kAudioStreamPropertyAvailableVirtualFormats, &Into<StreamNode, &StreamNode::VirtualFormats>},
};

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
    ReadFields(access, stream, kStreamFields, node);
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
    ReadFields(access, device, kDeviceFields, node);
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
