/*
 * Reads a plug-in's objects through PropertyAccess into plain node structs. Tables of rows pair a
 * selector with the field that keeps it; Read picks the kind of call from the selector table's
 * type and Keep converts the answer, both settled at compile time. EnumerateTree reads the plug-in
 * object first, because its device, box and owned lists decide what is read next, then goes down
 * to devices, their streams and their controls. An absent property leaves nothing, an empty list
 * or a zero in its field, and the walk goes on. No state is kept between calls.
 */
#include "props/ObjectTree.hpp"

#include <algorithm>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "core/CfRef.hpp"
#include "props/SelectorTable.hpp"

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

// A property-list value as text: strings as they are, anything else as XML.
std::optional<std::string> PlistText(CFTypeRef value)
{
    // CF functions may not be handed null, so an absent value is turned away before its type is
    // asked for.
    if (value == nullptr)
        return std::nullopt;
    if (auto text = CfStringText(value))
        return text;
    // The data object comes from a Create call and is owned here; CfRef holds it while its bytes
    // are copied into the string below.
    CfRef<CFDataRef> data(CFPropertyListCreateData(kCFAllocatorDefault, value,
                                                   kCFPropertyListXMLFormat_v1_0, 0, nullptr));
    // A value that is not a valid property list cannot be written as XML and gives no text.
    if (!data)
        return std::nullopt;
    // The length is passed along because CFData bytes carry no terminating zero.
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data.Get())),
                       static_cast<std::size_t>(CFDataGetLength(data.Get())));
}

// What a value of each type the tree reads is in memory: its element and whether the property
// holds an array of them. CF values are read as their text. No entry for a type the tree does
// not read, so a field bound to one does not compile.
template <ValueType Type>
struct Wire;
template <typename T, bool IsArray = false>
struct WireOf
{
    using Element = T;
    // Read uses Many to choose between the Array and the Scalar call, and Element as the type for
    // either.
    static constexpr bool Many = IsArray;
};
// clang-format off
template <> struct Wire<ValueType::UInt32> : WireOf<std::uint32_t> {};
// A flag travels as a full 32-bit integer, not as a one-byte bool; Keep turns it into a bool where
// the field is one.
template <> struct Wire<ValueType::Boolean> : WireOf<std::uint32_t> {};
template <> struct Wire<ValueType::ObjectID> : WireOf<AudioObjectID> {};
template <> struct Wire<ValueType::ClassID> : WireOf<AudioClassID> {};
template <> struct Wire<ValueType::Float32> : WireOf<Float32> {};
template <> struct Wire<ValueType::Float64> : WireOf<Float64> {};
template <> struct Wire<ValueType::ValueRange> : WireOf<AudioValueRange> {};
template <> struct Wire<ValueType::Format> : WireOf<AudioStreamBasicDescription> {};
template <> struct Wire<ValueType::ObjectIDs> : WireOf<AudioObjectID, true> {};
template <> struct Wire<ValueType::ValueRanges> : WireOf<AudioValueRange, true> {};
template <> struct Wire<ValueType::RangedFormats> : WireOf<AudioStreamRangedDescription, true> {};
// Read as an array, so that a plug-in's answer may have any number of elements; EnumerateScope
// checks that there are two.
template <> struct Wire<ValueType::UInt32Pair> : WireOf<std::uint32_t, true> {};
template <> struct Wire<ValueType::Bytes> : WireOf<std::uint8_t, true> {};
template <> struct Wire<ValueType::CustomInfos> : WireOf<AudioServerPlugInCustomPropertyInfo, true> {};
// clang-format on

// The value type the selector table gives `Selector`; one the table does not know, or one that
// needs a qualifier, does not compile.
template <AudioObjectPropertySelector Selector>
constexpr ValueType TypeOf()
{
    // The lookup runs in the compiler, so a row with a selector missing from the table stops the
    // build instead of failing in front of a plug-in.
    constexpr const SelectorEntry* entry = FindSelector(Selector);
    static_assert(entry != nullptr, "the object tree reads only selectors of the selector table");
    // Read passes no qualifier, so a property that needs one could not be asked for properly.
    static_assert(entry->Takes == Qualifier::None, "the object tree reads no qualified property");
    return entry->Type;
}

// One property, read as the selector table types it: text for a CF value (nothing when absent),
// a vector for an array (empty when absent), else a plain value (nothing when absent).
template <AudioObjectPropertySelector Selector>
auto Read(const PropertyAccess& access,
          AudioObjectID object,
          AudioObjectPropertyScope scope = kGlobal)
{
    constexpr ValueType type = TypeOf<Selector>();
    const AudioObjectPropertyAddress address = Address(Selector, scope);
    // The CF types must be handled first: they have no Wire entry, and the later branches are not
    // instantiated once this one is taken. The return type differs from branch to branch, which
    // works because just one is compiled for each selector.
    if constexpr (type == ValueType::CFString || type == ValueType::CFURL)
        return access.String(object, address);
    else if constexpr (Wire<type>::Many)
        return access.Array<typename Wire<type>::Element>(object, address);
    else
        return access.Scalar<typename Wire<type>::Element>(object, address);
}

// A value as read into the field that keeps it: as it is (an optional field keeps an absent
// value as nothing), a flag from a UInt32, else an absent value as the field's zero. Any other
// pairing does not compile.
template <typename Field, typename Value>
void Keep(Field& field, Value&& value)
{
    // Covers vectors, which are moved in, and optional fields, which thereby keep the difference
    // between an absent answer and a zero.
    if constexpr (std::is_same_v<Field, std::remove_cvref_t<Value>>)
        field = std::forward<Value>(value);
    else if constexpr (std::is_same_v<Field, bool> &&
                       std::is_same_v<std::remove_cvref_t<Value>, std::optional<std::uint32_t>>)
        field = Or(value) != 0;
    else
    {
        // Stops the build when a row pairs a selector with a field of another type, for example a
        // Float64 property with a Float32 field.
        static_assert(std::is_same_v<std::remove_cvref_t<Value>, std::optional<Field>>,
                      "the field's type does not match the selector's value type");
        field = Or(std::forward<Value>(value));
    }
}

template <typename MemberPointer>
struct MemberOf;
// Takes the node type out of a member pointer, so that a row names its field once and Into derives
// the node parameter from it.
template <typename Node, typename Field>
struct MemberOf<Field Node::*>
{
    using Class = Node;
};

// A row of a node's table: reads one property into one field.
template <typename Node>
using FieldRead = void (*)(const PropertyAccess&, AudioObjectID, AudioObjectPropertyScope, Node&);

// Selector and field are template arguments, not call arguments. Every row for one node type
// therefore has the same function pointer type, whatever the property's value type, and the rows
// fit in one plain array.
template <AudioObjectPropertySelector Selector, auto Member>
void Into(const PropertyAccess& access,
          AudioObjectID object,
          AudioObjectPropertyScope scope,
          typename MemberOf<decltype(Member)>::Class& node)
{
    Keep(node.*Member, Read<Selector>(access, object, scope));
}

template <typename Node, std::size_t N>
void ReadFields(const PropertyAccess& access,
                AudioObjectID object,
                const FieldRead<Node> (&fields)[N],
                Node& node,
                AudioObjectPropertyScope scope = kGlobal)
{
    // Rows run from first to last, so a table's order is the order of the calls the plug-in sees;
    // moving a row changes that order. The row count N comes from the array itself, so adding a
    // row needs no other edit.
    for (const FieldRead<Node> read : fields)
        read(access, object, scope, node);
}

// The plug-in object's properties, in the order the audio server reads them.
constexpr FieldRead<PlugInNode> kPlugInFields[] = {
    &Into<kAudioObjectPropertyClass, &PlugInNode::Class>,
    &Into<kAudioObjectPropertyBaseClass, &PlugInNode::BaseClass>,
    &Into<kAudioObjectPropertyManufacturer, &PlugInNode::Manufacturer>,
    &Into<kAudioPlugInPropertyResourceBundle, &PlugInNode::ResourceBundle>,
    &Into<kAudioPlugInPropertyDeviceList, &PlugInNode::DeviceIDs>,
    &Into<kAudioObjectPropertyOwnedObjects, &PlugInNode::Owned>,
    &Into<kAudioPlugInPropertyBoxList, &PlugInNode::Boxes>,
};

// A device's global properties, in the order the audio server reads them.
constexpr FieldRead<DeviceNode> kDeviceFields[] = {
    &Into<kAudioObjectPropertyClass, &DeviceNode::Class>,
    &Into<kAudioObjectPropertyBaseClass, &DeviceNode::BaseClass>,
    &Into<kAudioObjectPropertyOwner, &DeviceNode::Owner>,
    &Into<kAudioObjectPropertyName, &DeviceNode::Name>,
    &Into<kAudioObjectPropertyManufacturer, &DeviceNode::Manufacturer>,
    &Into<kAudioDevicePropertyDeviceUID, &DeviceNode::UID>,
    &Into<kAudioDevicePropertyModelUID, &DeviceNode::ModelUID>,
    &Into<kAudioDevicePropertyTransportType, &DeviceNode::TransportType>,
    &Into<kAudioDevicePropertyDeviceIsAlive, &DeviceNode::Alive>,
    &Into<kAudioDevicePropertyDeviceIsRunning, &DeviceNode::Running>,
    &Into<kAudioDevicePropertyIsHidden, &DeviceNode::Hidden>,
    &Into<kAudioDevicePropertyClockDomain, &DeviceNode::ClockDomain>,
    &Into<kAudioDevicePropertyNominalSampleRate, &DeviceNode::SampleRate>,
    &Into<kAudioDevicePropertyAvailableNominalSampleRates, &DeviceNode::SampleRates>,
    &Into<kAudioDevicePropertyZeroTimeStampPeriod, &DeviceNode::ZeroTimeStampPeriod>,
    &Into<kAudioDevicePropertyClockAlgorithm, &DeviceNode::ClockAlgorithm>,
    &Into<kAudioDevicePropertyClockIsStable, &DeviceNode::ClockIsStable>,
    &Into<kAudioDevicePropertyRelatedDevices, &DeviceNode::Related>,
    &Into<kAudioDevicePropertyConfigurationApplication, &DeviceNode::ConfigurationApplication>,
    &Into<kAudioDevicePropertyIcon, &DeviceNode::Icon>,
    &Into<kAudioObjectPropertyControlList, &DeviceNode::ControlIDs>,
};

// A device's properties in one direction's scope (the stereo pair and the layout follow).
constexpr FieldRead<ScopeNode> kScopeFields[] = {
    &Into<kAudioDevicePropertyStreams, &ScopeNode::Streams>,
    &Into<kAudioDevicePropertyLatency, &ScopeNode::Latency>,
    &Into<kAudioDevicePropertySafetyOffset, &ScopeNode::SafetyOffset>,
    &Into<kAudioDevicePropertyDeviceCanBeDefaultDevice, &ScopeNode::CanBeDefault>,
    &Into<kAudioDevicePropertyDeviceCanBeDefaultSystemDevice, &ScopeNode::CanBeDefaultForSystem>,
};

// A stream's properties, in the order the audio server reads them.
constexpr FieldRead<StreamNode> kStreamFields[] = {
    &Into<kAudioObjectPropertyClass, &StreamNode::Class>,
    &Into<kAudioStreamPropertyDirection, &StreamNode::Direction>,
    &Into<kAudioStreamPropertyStartingChannel, &StreamNode::StartingChannel>,
    &Into<kAudioStreamPropertyLatency, &StreamNode::Latency>,
    &Into<kAudioStreamPropertyTerminalType, &StreamNode::TerminalType>,
    &Into<kAudioStreamPropertyIsActive, &StreamNode::IsActive>,
    &Into<kAudioStreamPropertyPhysicalFormat, &StreamNode::PhysicalFormat>,
    &Into<kAudioStreamPropertyVirtualFormat, &StreamNode::VirtualFormat>,
    &Into<kAudioStreamPropertyAvailablePhysicalFormats, &StreamNode::PhysicalFormats>,
    &Into<kAudioStreamPropertyAvailableVirtualFormats, &StreamNode::VirtualFormats>,
};

// What every control answers, then what a level or a boolean control adds.
constexpr FieldRead<ControlNode> kControlFields[] = {
    &Into<kAudioObjectPropertyClass, &ControlNode::Class>,
    &Into<kAudioObjectPropertyBaseClass, &ControlNode::BaseClass>,
    &Into<kAudioControlPropertyScope, &ControlNode::Scope>,
    &Into<kAudioControlPropertyElement, &ControlNode::Element>,
};
// Kept apart from kControlFields so that a control which is neither a level nor a boolean is not
// asked for these values.
constexpr FieldRead<ControlNode> kLevelFields[] = {
    &Into<kAudioLevelControlPropertyScalarValue, &ControlNode::Scalar>,
    &Into<kAudioLevelControlPropertyDecibelValue, &ControlNode::Decibels>,
    &Into<kAudioLevelControlPropertyDecibelRange, &ControlNode::DecibelRange>,
};
constexpr FieldRead<ControlNode> kBooleanFields[] = {
    &Into<kAudioBooleanControlPropertyValue, &ControlNode::BoolValue>,
};

// What any object answers.
constexpr FieldRead<OtherNode> kOtherFields[] = {
    &Into<kAudioObjectPropertyClass, &OtherNode::Class>,
    &Into<kAudioObjectPropertyBaseClass, &OtherNode::BaseClass>,
    &Into<kAudioObjectPropertyName, &OtherNode::Name>,
};

ScopeNode EnumerateScope(const PropertyAccess& access,
                         AudioObjectID device,
                         AudioObjectPropertyScope scope)
{
    ScopeNode node;
    // The scope is passed on to each row, so the same table serves input and output.
    ReadFields(access, device, kScopeFields, node, scope);
    const auto stereo = Read<kAudioDevicePropertyPreferredChannelsForStereo>(access, device, scope);
    // The size test guards the two indexes: an absent answer is an empty vector, and then
    // StereoChannels stays as the node was created.
    if (stereo.size() == 2)
        node.StereoChannels = {stereo[0], stereo[1]};
    // Read as the server does; the layout itself is not kept.
    (void)Read<kAudioDevicePropertyPreferredChannelLayout>(access, device, scope);
    return node;
}

StreamNode EnumerateStream(const PropertyAccess& access, AudioObjectID stream)
{
    StreamNode node;
    // The ID comes from the caller's list, not from a property, so the node can be identified even
    // if the object answers nothing.
    node.ID = stream;
    ReadFields(access, stream, kStreamFields, node);
    return node;
}

OtherNode EnumerateOther(const PropertyAccess& access, AudioObjectID object)
{
    OtherNode node;
    node.ID = object;
    ReadFields(access, object, kOtherFields, node);
    return node;
}

ControlNode EnumerateControl(const PropertyAccess& access, AudioObjectID control)
{
    ControlNode node;
    node.ID = control;
    ReadFields(access, control, kControlFields, node);
    // Class and BaseClass must have been read by the line above, since they choose the next table.
    // Testing the base class as well takes in level controls of other classes than volume. A
    // control matching neither test keeps the node's initial level and boolean values.
    if (node.Class == kAudioVolumeControlClassID || node.BaseClass == kAudioLevelControlClassID)
        ReadFields(access, control, kLevelFields, node);
    else if (node.Class == kAudioMuteControlClassID ||
             node.BaseClass == kAudioBooleanControlClassID)
        ReadFields(access, control, kBooleanFields, node);
    return node;
}

}  // namespace

std::string DeviceNode::DirectionText() const
{
    // The case of both directions must come first, or a two-way device would be reported as input
    // alone.
    if (HasInput() && HasOutput())
        return "input+output";
    if (HasInput())
        return "input";
    if (HasOutput())
        return "output";
    return "none";
}

// The pointer leads into this tree's Devices, so it holds only as long as the tree lives and that
// vector is not changed. Null means that no device of the tree has the ID.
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
    for (const auto& info : Read<kAudioObjectPropertyCustomPropertyInfoList>(access, object))
    {
        CustomProperty property;
        property.Selector = info.mSelector;
        property.DataType = info.mPropertyDataType;
        // Only these two data types are fetched as CF objects. A property of another type still
        // gets its entry, with its selector and type but no text.
        if (info.mPropertyDataType == kAudioServerPlugInCustomPropertyDataTypeCFString ||
            info.mPropertyDataType == kAudioServerPlugInCustomPropertyDataTypeCFPropertyList)
        {
            auto [status, value] = access.CopyObject(object, Address(info.mSelector));
            // Ownership is taken before the status is looked at, so that a value handed over along
            // with an error is released too.
            CfRef<CFTypeRef> owned(value);
            if (status == 0)
                property.Text = PlistText(owned.Get());
        }
        result.push_back(std::move(property));
    }
    return result;
}

// Gathers one device with all below it. The scopes must be read before the streams, because their
// Streams lists say which to visit, and the leftovers come last because they are whatever the
// earlier steps did not cover.
DeviceNode EnumerateDevice(const PropertyAccess& access, AudioObjectID device)
{
    DeviceNode node;
    node.ID = device;
    ReadFields(access, device, kDeviceFields, node);
    node.Custom = ReadCustomProperties(access, device);
    node.Input = EnumerateScope(access, device, kInput);
    node.Output = EnumerateScope(access, device, kOutput);
    // Input streams go in before output streams, so Streams is ordered by direction first and by
    // the plug-in's list order second.
    for (AudioObjectID stream : node.Input.Streams)
        node.Streams.push_back(EnumerateStream(access, stream));
    for (AudioObjectID stream : node.Output.Streams)
        node.Streams.push_back(EnumerateStream(access, stream));
    for (AudioObjectID control : node.ControlIDs)
        node.Controls.push_back(EnumerateControl(access, control));
    // Collects the controls and streams already read, so the owned list adds only the rest: with
    // control 4 and stream 3 known, an owned list of 3, 4, 9 leaves 9 for Others.
    std::unordered_set<AudioObjectID> known(node.ControlIDs.begin(), node.ControlIDs.end());
    for (const StreamNode& stream : node.Streams)
        known.insert(stream.ID);
    for (AudioObjectID owned : Read<kAudioObjectPropertyOwnedObjects>(access, device))
        if (known.count(owned) == 0)
            node.Others.push_back(EnumerateOther(access, owned));
    return node;
}

// Needs Boxes, Owned and DeviceIDs filled in already. With boxes {5}, owned {2, 5, 7} and devices
// {2}, the IDs to visit become 5, 2, 7 and the nodes returned are 5 and 7.
std::vector<OtherNode> EnumeratePlugInOthers(const PropertyAccess& access, const PlugInNode& plugIn)
{
    // Sets, not searches of the lists: a plug-in may list a million objects, and hal-host's own
    // time between its calls must stay short.
    std::vector<OtherNode> others;
    std::vector<AudioObjectID> ids = plugIn.Boxes;
    std::unordered_set<AudioObjectID> listed(ids.begin(), ids.end());
    for (AudioObjectID owned : plugIn.Owned)
        if (listed.insert(owned).second)
            ids.push_back(owned);
    // This is the list as the plug-in gave it, so an entry there that turns out not to be a usable
    // device is left out of Others as well; ClassifyDeviceList is what accounts for it.
    const std::unordered_set<AudioObjectID> devices(plugIn.DeviceIDs.begin(),
                                                    plugIn.DeviceIDs.end());
    for (AudioObjectID id : ids)
        if (devices.count(id) == 0)
            others.push_back(EnumerateOther(access, id));
    return others;
}

// Gives one entry for each listed ID, in the same order and with repeats, so a caller can tell
// what was wrong with which position. The list {2, 2, 1}, with 2 a device and 1 the plug-in
// object, yields a device, a repeat and the plug-in.
std::vector<ListedEntry> ClassifyDeviceList(const PropertyAccess& access,
                                            const std::vector<AudioObjectID>& listed)
{
    std::vector<ListedEntry> entries;
    std::unordered_set<AudioObjectID> devices;
    for (AudioObjectID id : listed)
    {
        ListedEntry entry;
        entry.ID = id;
        const auto klass = Read<kAudioObjectPropertyClass>(access, id);
        const auto base = Read<kAudioObjectPropertyBaseClass>(access, id);
        entry.Class = Or(klass);
        // The base class counts too, so a device or stream of a derived class is recognised by its
        // parent.
        const auto is = [&](AudioClassID wanted)
        { return Or(klass) == wanted || Or(base) == wanted; };
        // The order matters. The plug-in object has a class of its own and would otherwise end as
        // OtherClass. The repeat test comes last so that `devices` takes in device IDs alone. No
        // branch assigns Device: an entry that no test catches keeps the Is it started with, and
        // UsableDeviceIDs relies on that being Device.
        if (id == kAudioObjectPlugInObject)
            entry.Is = ListedAs::PlugIn;
        else if (id == kAudioObjectUnknown || !klass)
            entry.Is = ListedAs::Nothing;
        else if (is(kAudioStreamClassID))
            entry.Is = ListedAs::Stream;
        else if (!is(kAudioDeviceClassID))
            entry.Is = ListedAs::OtherClass;
        else if (!devices.insert(id).second)
            entry.Is = ListedAs::Repeated;
        entries.push_back(entry);
    }
    return entries;
}

std::vector<AudioObjectID> UsableDeviceIDs(const PropertyAccess& access,
                                           const std::vector<AudioObjectID>& listed)
{
    std::vector<AudioObjectID> devices;
    // Repeats have their own mark, so a device listed twice comes out once, at its first position.
    for (const ListedEntry& entry : ClassifyDeviceList(access, listed))
        if (entry.Is == ListedAs::Device)
            devices.push_back(entry.ID);
    return devices;
}

ObjectTree EnumerateTree(const PropertyAccess& access)
{
    ObjectTree tree;
    const AudioObjectID plugIn = kAudioObjectPlugInObject;
    // Must come first: the two steps that follow use the lists it fills in, and a plug-in that
    // answers none of them gives a tree without devices.
    ReadFields(access, plugIn, kPlugInFields, tree.PlugIn);
    tree.PlugIn.Others = EnumeratePlugInOthers(access, tree.PlugIn);
    tree.PlugIn.Custom = ReadCustomProperties(access, plugIn);
    // PlugIn.DeviceIDs keeps the list as answered while Devices gets the usable entries alone, so
    // the two can differ in length and their indexes must not be mixed.
    for (AudioObjectID device : UsableDeviceIDs(access, tree.PlugIn.DeviceIDs))
        tree.Devices.push_back(EnumerateDevice(access, device));
    return tree;
}

}  // namespace halhost
