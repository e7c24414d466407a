/*
 * Compares what the driver's objects answer with each other and returns the disagreements as
 * findings. CheckConsistency is the entry point: it judges the plug-in object first, then walks
 * the tree device by device. The helpers append to one shared vector, so the order of the calls is
 * the order of the findings. Some checks judge values the tree already holds, while others ask the
 * driver again through PropertyAccess. Rates and frame counts beyond the bounds of DeviceNumbers
 * are skipped here, so that one bad number is not reported under two rules.
 */
#include "rules/ConsistencyRules.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>

#include "core/CfRef.hpp"
#include "props/FourCC.hpp"
#include "rules/DeviceNumbers.hpp"

namespace halhost
{
namespace
{

constexpr auto kGlobal = kAudioObjectPropertyScopeGlobal;
constexpr auto kInput = kAudioObjectPropertyScopeInput;
constexpr auto kOutput = kAudioObjectPropertyScopeOutput;

// Builds the text of the call a finding is blamed on, and asks the driver nothing. A finding about
// a scoped property must pass its scope, or the text names the global one.
std::string Get(AudioObjectPropertySelector selector, AudioObjectPropertyScope scope = kGlobal)
{
    return PropertyCallText("GetPropertyData", Address(selector, scope));
}

// NaN and both infinities fail the first test, zero and negative values the second. CheckStream
// needs this before it scales its tolerance by the device rate.
bool PositiveFinite(double value)
{
    return std::isfinite(value) && value > 0.0;
}

// Reads the list from the driver instead of taking the tree's devices, and puts each finding on
// the plug-in object, because the ID in a bad entry may name nothing at all.
void CheckDeviceList(const PropertyAccess& access, std::vector<Finding>& findings)
{
    // Read again and judged at once: a device that went away since the tree was read is no
    // fault of the list.
    const std::vector<AudioObjectID> listed = access.Array<AudioObjectID>(
        kAudioObjectPlugInObject, Address(kAudioPlugInPropertyDeviceList));
    const std::vector<ListedEntry> entries = ClassifyDeviceList(access, listed);
    // The index is kept for the text and counts from 0. If the list is 2 3 2 and its last entry is
    // classed as repeated, the finding reads "entry 2 is 2: the list names this device already",
    // followed by the whole list.
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        const ListedEntry& entry = entries[i];
        std::string what;
        switch (entry.Is)
        {
            // A proper device leaves the switch and the loop body at once, so the push below runs
            // just for entries that got a reason in `what`.
            case ListedAs::Device:
                continue;
            case ListedAs::Nothing:
                what = "no object answers to it";
                break;
            case ListedAs::PlugIn:
                what = "it is the plug-in object itself";
                break;
            case ListedAs::Stream:
                what = "it is a stream (class " + CodeText(entry.Class) + ")";
                break;
            case ListedAs::OtherClass:
                what = "it is no device: its class is " + CodeText(entry.Class);
                break;
            case ListedAs::Repeated:
                what = "the list names this device already";
                break;
        }
        findings.push_back({Rule::DeviceList, kAudioObjectPlugInObject,
                            Get(kAudioPlugInPropertyDeviceList),
                            "entry " + std::to_string(i) + " is " + std::to_string(entry.ID) +
                                ": " + what + " ('dev#': " + IdsText(listed) + ")"});
    }
}

// Reports a later device whose UID an earlier one already has. With devices 2, 5 and 7 sharing a
// UID, the findings are on 5 and 7 and both name device 2.
void CheckUids(const ObjectTree& tree, std::vector<Finding>& findings)
{
    std::map<std::string, AudioObjectID> first;
    for (const DeviceNode& device : tree.Devices)
    {
        // An empty UID is no identity to compare. Without this skip, two devices with empty UIDs
        // would be reported as sharing one.
        if (device.UID.empty())
            continue;
        // emplace leaves an existing entry as it is, so `at` points to the first device with this
        // UID whether or not the insertion took place.
        const auto [at, fresh] = first.emplace(device.UID, device.ID);
        if (!fresh)
            findings.push_back({Rule::UidUnique, device.ID, Get(kAudioDevicePropertyDeviceUID),
                                "\"" + device.UID + "\", the UID of device " +
                                    std::to_string(at->second) + " too"});
    }
}

// Every object `owner` lists in 'ownd' answers `owner` as its 'stdv'.
void CheckOwners(const PropertyAccess& access, AudioObjectID owner, std::vector<Finding>& findings)
{
    // Reads one level of ownership: the objects this owner lists, not what those own in turn.
    // CheckConsistency calls it for the plug-in object and again for each device.
    const std::vector<AudioObjectID> owned =
        access.Array<AudioObjectID>(owner, Address(kAudioObjectPropertyOwnedObjects));
    for (AudioObjectID id : owned)
    {
        // An object that gives no owner is reported as well, with its own wording, since a listed
        // object is expected to answer this property.
        const auto answered = access.Scalar<AudioObjectID>(id, Address(kAudioObjectPropertyOwner));
        if (answered && *answered == owner)
            continue;
        findings.push_back({Rule::OwnerMismatch, id, Get(kAudioObjectPropertyOwner),
                            (answered ? "answered owner " + std::to_string(*answered)
                                      : std::string("answered no owner")) +
                                "; object " + std::to_string(owner) + " lists it in 'ownd' (" +
                                IdsText(owned) + ")"});
    }
}

// Compares the scope a stream was listed under with the direction it answers. A stream listed
// under both scopes is compared twice, so an answer of 1 passes for input and is reported for
// output.
void CheckDirections(const PropertyAccess& access,
                     const DeviceNode& device,
                     std::vector<Finding>& findings)
{
    // The number beside each scope is the answer expected there: 1 for input and 0 for output. The
    // tuples carry pointers, so the stream lists are not copied.
    for (const auto& [scope, streams, direction] :
         {std::tuple{kInput, &device.Input.Streams, 1u},
          std::tuple{kOutput, &device.Output.Streams, 0u}})
        for (AudioObjectID stream : *streams)
        {
            const auto answered =
                access.Scalar<UInt32>(stream, Address(kAudioStreamPropertyDirection));
            // No answer is not a wrong direction, so it gives no finding under this rule.
            if (!answered || *answered == direction)
                continue;
            findings.push_back({Rule::StreamDirection, stream, Get(kAudioStreamPropertyDirection),
                                "answered " + std::to_string(*answered) + "; device " +
                                    std::to_string(device.ID) + " lists it in " + CodeText(scope) +
                                    " 'stm#', so it must be " + std::to_string(direction)});
        }
}

// Shows a format for the reader of a finding. Bytes and frames per packet are left out, although
// Offers compares them.
std::string FormatText(const AudioStreamBasicDescription& format)
{
    return NumberText(format.mSampleRate) + " Hz " + CodeText(format.mFormatID) + " flags " +
           std::to_string(format.mFormatFlags) + ", " + std::to_string(format.mBitsPerChannel) +
           " bits, " + std::to_string(format.mChannelsPerFrame) + " channels, " +
           std::to_string(format.mBytesPerFrame) + " bytes a frame";
}

// Decides whether one entry of the available formats covers the given format. The layout fields
// must match exactly, and just the rate may vary, within the entry's range.
bool Offers(const AudioStreamRangedDescription& offered, const AudioStreamBasicDescription& format)
{
    const AudioStreamBasicDescription& f = offered.mFormat;
    // The rate fits if it equals the entry's own rate or lies in the range, ends included. An
    // entry with the range 44100 to 96000 covers 48000 even if its own rate is 44100. The equality
    // test also accepts an entry whose range is left at zero.
    const bool rate = format.mSampleRate == f.mSampleRate ||
                      (format.mSampleRate >= offered.mSampleRateRange.mMinimum &&
                       format.mSampleRate <= offered.mSampleRateRange.mMaximum);
    return rate && f.mFormatID == format.mFormatID && f.mFormatFlags == format.mFormatFlags &&
           f.mBytesPerPacket == format.mBytesPerPacket &&
           f.mFramesPerPacket == format.mFramesPerPacket &&
           f.mBytesPerFrame == format.mBytesPerFrame &&
           f.mChannelsPerFrame == format.mChannelsPerFrame &&
           f.mBitsPerChannel == format.mBitsPerChannel;
}

// Makes two separate checks: the physical format must be among those offered, and the rates of
// both formats must follow the device's. The first can report without stopping the second.
void CheckStream(const PropertyAccess& access,
                 const DeviceNode& device,
                 const StreamNode& stream,
                 std::vector<Finding>& findings)
{
    // Both properties must exist, or there is nothing to hold against each other. none_of is true
    // for an empty list, so a stream that has the list property but offers no formats is reported,
    // with "nothing" as the offer.
    if (access.Has(stream.ID, Address(kAudioStreamPropertyPhysicalFormat)) &&
        access.Has(stream.ID, Address(kAudioStreamPropertyAvailablePhysicalFormats)) &&
        std::none_of(stream.PhysicalFormats.begin(), stream.PhysicalFormats.end(),
                     [&](const AudioStreamRangedDescription& offered)
                     { return Offers(offered, stream.PhysicalFormat); }))
    {
        // The offers are spelled out just for a failing stream, each with its rate range, so the
        // mismatch can be seen from the finding alone.
        std::string offered;
        for (const AudioStreamRangedDescription& entry : stream.PhysicalFormats)
            offered += (offered.empty() ? "" : "; ") + FormatText(entry.mFormat) + " at " +
                       NumberText(entry.mSampleRateRange.mMinimum) + "-" +
                       NumberText(entry.mSampleRateRange.mMaximum) + " Hz";
        findings.push_back({Rule::PhysicalFormatMissing, stream.ID,
                            Get(kAudioStreamPropertyPhysicalFormat),
                            FormatText(stream.PhysicalFormat) + "; 'pfta' offers " +
                                (offered.empty() ? "nothing" : offered)});
    }
    // Without a usable device rate there is no reference, and a tree rate of 0 would make each
    // format with a real rate look different. The format check above does not depend on it and has
    // already run.
    if (!PositiveFinite(device.SampleRate))
        return;
    for (const auto& [selector, format] :
         {std::pair{kAudioStreamPropertyPhysicalFormat, &stream.PhysicalFormat},
          std::pair{kAudioStreamPropertyVirtualFormat, &stream.VirtualFormat}})
    {
        // The tolerance is relative, so rounding in the last digits does not count: at 48000 Hz it
        // is 0.000048 Hz. A format rate of NaN fails the comparison and is therefore reported.
        if (!access.Has(stream.ID, Address(selector)) ||
            std::fabs(format->mSampleRate - device.SampleRate) <= 1e-9 * device.SampleRate)
            continue;
        findings.push_back({Rule::StreamRate, stream.ID, Get(selector),
                            "rate " + NumberText(format->mSampleRate) + " Hz; device " +
                                std::to_string(device.ID) + "'s nominal rate ('nsrt') is " +
                                NumberText(device.SampleRate) + " Hz"});
    }
}

// Judges the nominal rate alone and then against the device's own ranges, giving at most one
// finding.
void CheckRate(const PropertyAccess& access,
               const DeviceNode& device,
               std::vector<Finding>& findings)
{
    // The rate is read again because the tree keeps 0 for one it could not read. The optional
    // keeps the two cases apart: no answer is passed over, while an answered 0 is reported below.
    const auto rate =
        access.Scalar<Float64>(device.ID, Address(kAudioDevicePropertyNominalSampleRate));
    if (!rate)
        return;
    const std::string call = Get(kAudioDevicePropertyNominalSampleRate);
    // Not finite, below 0 or beyond any rate: answer-number names it (DeviceNumbers).
    if (!std::isfinite(*rate) || *rate < 0.0 || *rate > kMostNominalRate)
        return;
    // The tests above let just 0 through from the values that are not positive. Returning here
    // keeps a rate of 0 from being reported a second time as outside the ranges.
    if (*rate == 0.0)
    {
        findings.push_back({Rule::NominalRate, device.ID, call,
                            "nominal rate 0: not a positive number; IO runs at the host's "
                            "default rate"});
        return;
    }
    const AudioObjectPropertyAddress available =
        Address(kAudioDevicePropertyAvailableNominalSampleRates);
    // A device without this property has made no statement about its ranges, which differs from
    // one that has it and answers an empty list.
    if (!access.Has(device.ID, available))
        return;
    const std::vector<AudioValueRange> ranges = access.Array<AudioValueRange>(device.ID, available);
    // Both ends belong to a range, so a fixed rate can be given as 48000 to 48000. With ranges
    // 44100-44100 and 48000-48000, a rate of 46000 is in neither and is reported. An empty list
    // covers no rate, and the text then says "none".
    if (std::any_of(ranges.begin(), ranges.end(),
                    [&](const AudioValueRange& range)
                    { return *rate >= range.mMinimum && *rate <= range.mMaximum; }))
        return;
    std::string text;
    for (const AudioValueRange& range : ranges)
        text += (text.empty() ? "" : ", ") + NumberText(range.mMinimum) + "-" +
                NumberText(range.mMaximum);
    findings.push_back({Rule::NominalRate, device.ID, call,
                        "nominal rate " + NumberText(*rate) +
                            " lies outside the available ranges (" + CodeText(available.mSelector) +
                            ": " + (text.empty() ? "none" : text) + ")"});
}

// Works from the tree alone, without reading from the driver. The period serves as the upper limit
// for the offsets and latencies.
void CheckRing(const DeviceNode& device, std::vector<Finding>& findings)
{
    const std::uint32_t ring = device.ZeroTimeStampPeriod;
    // A period of 0 is reported just for a device with streams. The return applies either way,
    // because any offset above 0 would otherwise count as beyond the ring.
    if (ring == 0)
    {
        if (!device.Streams.empty())
            findings.push_back({Rule::RingZero, device.ID,
                                Get(kAudioDevicePropertyZeroTimeStampPeriod),
                                "'ring' is 0 (or not answered) on a device with " +
                                    std::to_string(device.Streams.size()) +
                                    " streams: its zero time stamps cannot be spaced; no IO "
                                    "is run on it"});
        return;
    }
    // Beyond any device's frames: answer-number names it (DeviceNumbers).
    const auto beyond = [&](AudioObjectID object, AudioObjectPropertySelector selector,
                            AudioObjectPropertyScope scope, std::uint32_t frames)
    {
        // Equal to the ring still fits: with a ring of 16384 frames, 16384 passes and 16385 is
        // reported. The other two tests leave out values above 16777216, whether in the frames or
        // in the ring itself.
        if (frames > ring && frames <= kMostDeviceFrames && ring <= kMostDeviceFrames)
            findings.push_back({Rule::OffsetBeyondRing, object, Get(selector, scope),
                                std::to_string(frames) + " frames; the ring ('ring') holds " +
                                    std::to_string(ring)});
    };
    for (const auto& [scope, node] :
         {std::pair{kInput, &device.Input}, std::pair{kOutput, &device.Output}})
    {
        beyond(device.ID, kAudioDevicePropertySafetyOffset, scope, node->SafetyOffset);
        beyond(device.ID, kAudioDevicePropertyLatency, scope, node->Latency);
    }
    // A stream's latency is held against the ring by itself and not added to the device's latency
    // or safety offset.
    for (const StreamNode& stream : device.Streams)
        beyond(stream.ID, kAudioStreamPropertyLatency, kGlobal, stream.Latency);
}

// Whether `value` is a property list: strings, data, numbers, booleans, dates, and arrays and
// dictionaries of them (dictionary keys strings), at most `depth` levels deep and `budget`
// values in all, so a hostile value costs bounded work.
bool IsPropertyList(CFTypeRef value, int depth, long& budget)
{
    // The order matters: null and depth are tested first, so budget is charged just for a value
    // that is looked at. The budget is a reference shared by the whole walk, so siblings draw on
    // the same amount. At depth 0 a value is still accepted, but anything inside it is refused.
    if (value == nullptr || depth < 0 || --budget < 0)
        return false;
    const CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID() || type == CFDataGetTypeID() || type == CFNumberGetTypeID() ||
        type == CFBooleanGetTypeID() || type == CFDateGetTypeID())
        return true;
    if (type == CFArrayGetTypeID())
    {
        const auto array = static_cast<CFArrayRef>(value);
        const CFIndex count = CFArrayGetCount(array);
        // Each element costs at least one unit, so an array with more elements than units left
        // must fail. Refusing it here saves walking a part of it first.
        if (count > budget)
            return false;
        for (CFIndex i = 0; i < count; ++i)
            if (!IsPropertyList(CFArrayGetValueAtIndex(array, i), depth - 1, budget))
                return false;
        return true;
    }
    if (type == CFDictionaryGetTypeID())
    {
        const auto dictionary = static_cast<CFDictionaryRef>(value);
        const CFIndex count = CFDictionaryGetCount(dictionary);
        // Tested before the two vectors are made, so their size is limited by the budget too. Keys
        // are not charged, just values.
        if (count > budget)
            return false;
        // CFDictionaryGetKeysAndValues fills buffers the caller provides and needs room for all
        // pairs. The references it writes are borrowed from the dictionary, so they are not
        // released here.
        std::vector<const void*> keys(static_cast<std::size_t>(count));
        std::vector<const void*> values(static_cast<std::size_t>(count));
        CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
        // A key is tested for null before its type is asked, since CFGetTypeID needs a real
        // object. One bad key or value fails the whole dictionary.
        for (CFIndex i = 0; i < count; ++i)
            if (keys[i] == nullptr || CFGetTypeID(keys[i]) != CFStringGetTypeID() ||
                !IsPropertyList(values[i], depth - 1, budget))
                return false;
        return true;
    }
    return false;
}

// Names the outermost type just for the text of a finding. An array refused because of an element
// inside it still reads "a CFArray".
std::string TypeText(CFTypeRef value)
{
    if (value == nullptr)
        return "NULL";
    const CFTypeID type = CFGetTypeID(value);
    // Core Foundation gives out type IDs at run time, so they are looked up in a table built on
    // the call and cannot be switch labels.
    const std::pair<CFTypeID, const char*> names[] = {
        {CFStringGetTypeID(), "a CFString"},
        {CFDataGetTypeID(), "a CFData"},
        {CFNumberGetTypeID(), "a CFNumber"},
        {CFBooleanGetTypeID(), "a CFBoolean"},
        {CFDateGetTypeID(), "a CFDate"},
        {CFArrayGetTypeID(), "a CFArray"},
        {CFDictionaryGetTypeID(), "a CFDictionary"},
        {CFURLGetTypeID(), "a CFURL"},
    };
    for (const auto& [id, name] : names)
        if (id == type)
            return name;
    return "a CF object of type ID " + std::to_string(type);
}

// Checks first the declared type and then the value. It runs for the plug-in object, devices,
// streams and controls, since each may have a list of its own.
void CheckCustomProperties(const PropertyAccess& access,
                           AudioObjectID object,
                           std::vector<Finding>& findings)
{
    const AudioObjectPropertyAddress list = Address(kAudioObjectPropertyCustomPropertyInfoList);
    if (!access.Has(object, list))
        return;
    for (const AudioServerPlugInCustomPropertyInfo& info :
         access.Array<AudioServerPlugInCustomPropertyInfo>(object, list))
    {
        const bool isString =
            info.mPropertyDataType == kAudioServerPlugInCustomPropertyDataTypeCFString;
        const bool isList =
            info.mPropertyDataType == kAudioServerPlugInCustomPropertyDataTypeCFPropertyList;
        const std::string declared = "'cust' declares " + CodeText(info.mSelector) + " of type " +
                                     CodeText(info.mPropertyDataType);
        // With an unsupported type there is no expectation to hold a value against, so the
        // declaration itself is reported and the value is not read.
        if (!isString && !isList)
        {
            findings.push_back({Rule::CustomPropertyType, object,
                                PropertyCallText("GetPropertyData", list),
                                declared + "; only 'cfst' and 'plst' are supported"});
            continue;
        }
        const AudioObjectPropertyAddress address = Address(info.mSelector);
        if (!access.Has(object, address))
            continue;
        // The value goes into its CfRef before the status is tested, so the early continue also
        // passes through the wrapper's destructor.
        auto [status, value] = access.CopyObject(object, address);
        CfRef<CFTypeRef> owned(value);
        if (status != kAudioHardwareNoError)
            continue;
        // Set anew for each property, so a large value does not use up the allowance of the next
        // one.
        long budget = 100000;
        // A string is tested for null first because CFGetTypeID must not get null, while
        // IsPropertyList makes that test itself. A success status with no value is therefore a
        // misfit and reads "answered NULL". A plain string fits either declaration, since it is a
        // property list too.
        const bool fits = isString ? owned && CFGetTypeID(owned.Get()) == CFStringGetTypeID()
                                   : IsPropertyList(owned.Get(), 64, budget);
        if (!fits)
            findings.push_back({Rule::CustomPropertyType, object,
                                PropertyCallText("GetPropertyData", address),
                                "answered " + TypeText(owned.Get()) + "; " + declared +
                                    (isString ? "" : " (a property list)")});
    }
}

}  // namespace

// Findings are returned as they were made, repeats included; Collapse is the function that merges
// equal ones.
std::vector<Finding> CheckConsistency(const PropertyAccess& access, const ObjectTree& tree)
{
    std::vector<Finding> findings;
    CheckDeviceList(access, findings);
    CheckUids(tree, findings);
    CheckOwners(access, kAudioObjectPlugInObject, findings);
    CheckCustomProperties(access, kAudioObjectPlugInObject, findings);
    // Devices come from the tree, not from the list CheckDeviceList has just read again, so a
    // device that appeared in between is not examined here.
    for (const DeviceNode& device : tree.Devices)
    {
        CheckOwners(access, device.ID, findings);
        CheckDirections(access, device, findings);
        for (const StreamNode& stream : device.Streams)
        {
            CheckStream(access, device, stream, findings);
            CheckCustomProperties(access, stream.ID, findings);
        }
        for (const ControlNode& control : device.Controls)
            CheckCustomProperties(access, control.ID, findings);
        CheckCustomProperties(access, device.ID, findings);
        CheckRate(access, device, findings);
        CheckRing(device, findings);
    }
    return findings;
}

}  // namespace halhost
