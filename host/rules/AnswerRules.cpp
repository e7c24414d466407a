/*
 * Holds the plug-in's answers against tables of documented properties, one row per selector and
 * scope. The tables drive a single checker, which reads each property once and judges its size
 * and, for strings, its CF type. Device-level checks follow each device's rows: the stream lists
 * against the owned objects, and the numbers held in the tree's node. Findings gather in one
 * vector, in the order plug-in, devices, then the cross-object and qualified-call checks. The
 * selector test at the end is separate and makes no property calls.
 */
#include "rules/AnswerRules.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/CfRef.hpp"
#include "props/FourCC.hpp"
#include "rules/CallRules.hpp"
#include "rules/ConsistencyRules.hpp"
#include "rules/DeviceNumbers.hpp"

namespace halhost
{
namespace
{

// Says how a row's Size is read when an answer is judged: as the whole answer, as one element, or
// as one reference whose CF type is checked too.
enum class Shape
{
    Fixed,   // exactly Size bytes
    List,    // a whole number of Size-byte elements
    String,  // one CFStringRef
};

// One table row. Scope comes last with a default, so that rows for global properties can leave it
// out.
struct Documented
{
    AudioObjectPropertySelector Selector;
    Shape Kind;
    // In bytes, and not zero: for a list it is the divisor in the size check.
    std::uint32_t Size;
    AudioObjectPropertyScope Scope = kAudioObjectPropertyScopeGlobal;
};

// Sizes come from the types themselves; a CFStringRef is a pointer, so a string row expects 8
// bytes in a 64-bit build.
constexpr std::uint32_t kU32 = sizeof(UInt32);
constexpr std::uint32_t kRef = sizeof(CFStringRef);

// A property asked in several scopes needs a row for each, since a row carries one scope; that is
// why the streams selector stands here three times. Latency and safety offset are asked for input
// and output, not globally.
const Documented kDeviceProperties[] = {
    {kAudioObjectPropertyClass, Shape::Fixed, kU32},
    {kAudioObjectPropertyBaseClass, Shape::Fixed, kU32},
    {kAudioObjectPropertyName, Shape::String, kRef},
    {kAudioObjectPropertyManufacturer, Shape::String, kRef},
    {kAudioDevicePropertyDeviceUID, Shape::String, kRef},
    {kAudioDevicePropertyModelUID, Shape::String, kRef},
    {kAudioDevicePropertyTransportType, Shape::Fixed, kU32},
    {kAudioDevicePropertyDeviceIsAlive, Shape::Fixed, kU32},
    {kAudioDevicePropertyDeviceIsRunning, Shape::Fixed, kU32},
    {kAudioDevicePropertyIsHidden, Shape::Fixed, kU32},
    {kAudioDevicePropertyClockDomain, Shape::Fixed, kU32},
    {kAudioDevicePropertyNominalSampleRate, Shape::Fixed, sizeof(Float64)},
    {kAudioDevicePropertyAvailableNominalSampleRates, Shape::List, sizeof(AudioValueRange)},
    {kAudioDevicePropertyZeroTimeStampPeriod, Shape::Fixed, kU32},
    {kAudioDevicePropertyClockAlgorithm, Shape::Fixed, kU32},
    {kAudioDevicePropertyClockIsStable, Shape::Fixed, kU32},
    {kAudioObjectPropertyOwnedObjects, Shape::List, sizeof(AudioObjectID)},
    {kAudioDevicePropertyStreams, Shape::List, sizeof(AudioObjectID)},
    {kAudioObjectPropertyControlList, Shape::List, sizeof(AudioObjectID)},
    {kAudioDevicePropertyStreams, Shape::List, sizeof(AudioObjectID),
     kAudioObjectPropertyScopeInput},
    {kAudioDevicePropertyStreams, Shape::List, sizeof(AudioObjectID),
     kAudioObjectPropertyScopeOutput},
    {kAudioDevicePropertyLatency, Shape::Fixed, kU32, kAudioObjectPropertyScopeInput},
    {kAudioDevicePropertyLatency, Shape::Fixed, kU32, kAudioObjectPropertyScopeOutput},
    {kAudioDevicePropertySafetyOffset, Shape::Fixed, kU32, kAudioObjectPropertyScopeInput},
    {kAudioDevicePropertySafetyOffset, Shape::Fixed, kU32, kAudioObjectPropertyScopeOutput},
};

// For the list rows, Size is one ranged description: a 40-byte format plus a 16-byte rate range,
// 56 bytes. Two entries therefore answer 112 bytes, and 100 bytes would be a finding.
const Documented kStreamProperties[] = {
    {kAudioObjectPropertyClass, Shape::Fixed, kU32},
    {kAudioStreamPropertyDirection, Shape::Fixed, kU32},
    {kAudioStreamPropertyStartingChannel, Shape::Fixed, kU32},
    {kAudioStreamPropertyLatency, Shape::Fixed, kU32},
    {kAudioStreamPropertyTerminalType, Shape::Fixed, kU32},
    {kAudioStreamPropertyIsActive, Shape::Fixed, kU32},
    {kAudioStreamPropertyPhysicalFormat, Shape::Fixed, sizeof(AudioStreamBasicDescription)},
    {kAudioStreamPropertyVirtualFormat, Shape::Fixed, sizeof(AudioStreamBasicDescription)},
    {kAudioStreamPropertyAvailablePhysicalFormats, Shape::List,
     sizeof(AudioStreamRangedDescription)},
    {kAudioStreamPropertyAvailableVirtualFormats, Shape::List,
     sizeof(AudioStreamRangedDescription)},
};

const Documented kPlugInProperties[] = {
    {kAudioObjectPropertyClass, Shape::Fixed, kU32},
    {kAudioObjectPropertyManufacturer, Shape::String, kRef},
    {kAudioPlugInPropertyDeviceList, Shape::List, sizeof(AudioObjectID)},
    {kAudioObjectPropertyOwnedObjects, Shape::List, sizeof(AudioObjectID)},
};

std::string CallText(const Documented& property)
{
    return PropertyCallText("GetPropertyData", Address(property.Selector, property.Scope));
}

// Adds up to one finding per test: size bound, CF type, byte count. An object that lacks the
// property adds nothing, so a missing property is not reported from here.
void CheckShape(const PropertyAccess& access,
                AudioObjectID object,
                const Documented& property,
                std::vector<Finding>& findings)
{
    const AudioObjectPropertyAddress address = Address(property.Selector, property.Scope);
    if (!access.Has(object, address))
        return;
    // One read, size first then data; a CF answer is +1 and released here.
    const PropertyData data = access.Read(object, address);
    // Tested ahead of Ok(), so an excessive size claim is reported even where the read counts as
    // failed and the function leaves just below.
    if (data.TooLarge())
        findings.push_back({Rule::AnswerTooLarge, object, CallText(property),
                            "GetPropertyDataSize claimed " + std::to_string(data.Claimed) +
                                " bytes; the bound is " + std::to_string(kMostPropertyBytes)});
    if (!data.Ok())
        return;
    // The byte count must match a reference exactly before one is copied out. An answer of another
    // size skips this block and is reported by the size test further down.
    if (property.Kind == Shape::String && data.Bytes.size() == sizeof(CFTypeRef))
    {
        CFTypeRef value = nullptr;
        std::memcpy(&value, data.Bytes.data(), sizeof value);
        // Takes over the reference, so it is released when the block ends, whichever type it turns
        // out to be. The null test has to come first because CFGetTypeID must not be given null; a
        // null answer adds no type finding.
        CfRef<CFTypeRef> owned(value);
        if (owned && CFGetTypeID(owned.Get()) != CFStringGetTypeID())
            findings.push_back({Rule::AnswerType, object, CallText(property),
                                "answered a CF object of type ID " +
                                    std::to_string(CFGetTypeID(owned.Get())) +
                                    "; documented: a CFString (type ID " +
                                    std::to_string(CFStringGetTypeID()) + ")"});
    }
    const std::size_t size = data.Bytes.size();
    // With 4-byte IDs, 12 bytes fit a list (12 % 4 is 0) and 10 do not. An empty list fits as
    // well, since 0 % 4 is 0, while a fixed or string property answering 0 bytes does not.
    const bool fits =
        property.Kind == Shape::List ? size % property.Size == 0 : size == property.Size;
    if (!fits)
        findings.push_back({Rule::AnswerSize, object, CallText(property),
                            "answered " + std::to_string(size) + " bytes; documented: " +
                                (property.Kind == Shape::List ? "a multiple of " : "") +
                                std::to_string(property.Size)});
}

void CheckDeviceValues(const PropertyAccess& access,
                       const DeviceNode& device,
                       std::vector<Finding>& findings)
{
    // Read once and used for the three scopes below. If it comes back empty, each stream listed
    // becomes a finding.
    const std::vector<AudioObjectID> owned =
        access.Array<AudioObjectID>(device.ID, Address(kAudioObjectPropertyOwnedObjects));
    for (AudioObjectPropertyScope scope :
         {kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyScopeInput,
          kAudioObjectPropertyScopeOutput})
    {
        const std::vector<AudioObjectID> streams =
            access.Array<AudioObjectID>(device.ID, Address(kAudioDevicePropertyStreams, scope));
        // The finding names the scope, so a stream not owned but listed both globally and for
        // input is reported twice, once per list.
        for (AudioObjectID stream : streams)
            if (std::find(owned.begin(), owned.end(), stream) == owned.end())
                findings.push_back(
                    {Rule::AnswerValue, device.ID,
                     PropertyCallText("GetPropertyData",
                                      Address(kAudioDevicePropertyStreams, scope)),
                     "names object " + std::to_string(stream) +
                         ", which the device does not own ('ownd': " + IdsText(owned) + ")"});
    }
}

}  // namespace

std::vector<Finding> CheckAnswers(const PropertyAccess& access, const ObjectTree& tree)
{
    std::vector<Finding> findings;
    for (const Documented& property : kPlugInProperties)
        CheckShape(access, kAudioObjectPlugInObject, property, findings);
    for (const DeviceNode& device : tree.Devices)
    {
        for (const Documented& property : kDeviceProperties)
            CheckShape(access, device.ID, property, findings);
        // Streams come from the tree, not from a fresh read of the device's lists, so the objects
        // checked are those known when the tree was built.
        for (const StreamNode& stream : device.Streams)
            for (const Documented& property : kStreamProperties)
                CheckShape(access, stream.ID, property, findings);
        CheckDeviceValues(access, device, findings);
        // Gets just the node and no property access, so it judges the values stored in the tree.
        for (const NumberFault& fault : DeviceNumberFaults(device))
            findings.push_back({Rule::AnswerNumber, device.ID, "GetPropertyData " + fault.Property,
                                fault.Value + ": " + fault.Why});
    }
    // Both checks have run, in the order written, before the loop body starts. The elements of a
    // braced list are const, so `more` is a copy by value, from which the findings can then be
    // moved.
    for (std::vector<Finding> more :
         {CheckConsistency(access, tree), CheckQualifiedCalls(access, tree)})
        findings.insert(findings.end(), std::make_move_iterator(more.begin()),
                        std::make_move_iterator(more.end()));
    return findings;
}

bool IsConfigurationSelector(AudioObjectPropertySelector selector) noexcept
{
    // Judges by selector alone, whatever the scope or object. The stream latency selector has the
    // same value as the device one, so its own case label would be a duplicate and would not
    // compile. A selector not listed, such as a plug-in's custom one, gives false.
    switch (selector)
    {
        case kAudioDevicePropertyNominalSampleRate:
        case kAudioDevicePropertyAvailableNominalSampleRates:
        case kAudioDevicePropertyStreams:
        case kAudioObjectPropertyControlList:
        case kAudioObjectPropertyOwnedObjects:
        case kAudioDevicePropertyZeroTimeStampPeriod:
        case kAudioDevicePropertyLatency:
        case kAudioDevicePropertySafetyOffset:
        case kAudioStreamPropertyPhysicalFormat:
        case kAudioStreamPropertyVirtualFormat:
        case kAudioStreamPropertyAvailablePhysicalFormats:
        case kAudioStreamPropertyAvailableVirtualFormats:
            return true;
        default:
            return false;
    }
}

}  // namespace halhost
