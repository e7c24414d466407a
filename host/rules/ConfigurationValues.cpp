/*
 * Takes a snapshot of a device's configuration properties and compares two such snapshots. A
 * reading goes through the device's own table first, then through the stream table for each stream
 * the device has just listed. The comparison pairs values by object and full address and compares
 * status and raw bytes; decoding to text happens only to word a finding. Both readings are meant
 * to be of the same device, the earlier one passed first.
 */
#include "rules/ConfigurationValues.hpp"

#include <algorithm>

#include "props/FourCC.hpp"
#include "props/ValueCodec.hpp"

namespace halhost
{
namespace
{

constexpr AudioObjectPropertyScope kGlobal = kAudioObjectPropertyScopeGlobal;
constexpr AudioObjectPropertyScope kInput = kAudioObjectPropertyScopeInput;
constexpr AudioObjectPropertyScope kOutput = kAudioObjectPropertyScopeOutput;

// What the server reads again only after a Perform: what IO is set up from, and the structure.
const AudioObjectPropertyAddress kDeviceProperties[] = {
    {kAudioDevicePropertyNominalSampleRate, kGlobal, kAudioObjectPropertyElementMain},
    {kAudioDevicePropertyAvailableNominalSampleRates, kGlobal, kAudioObjectPropertyElementMain},
    {kAudioDevicePropertyZeroTimeStampPeriod, kGlobal, kAudioObjectPropertyElementMain},
    {kAudioDevicePropertyClockAlgorithm, kGlobal, kAudioObjectPropertyElementMain},
    {kAudioObjectPropertyControlList, kGlobal, kAudioObjectPropertyElementMain},
    {kAudioDevicePropertyBufferFrameSizeRange, kGlobal, kAudioObjectPropertyElementMain},
    {kAudioDevicePropertyStreams, kInput, kAudioObjectPropertyElementMain},
    {kAudioDevicePropertyStreams, kOutput, kAudioObjectPropertyElementMain},
    {kAudioDevicePropertyLatency, kInput, kAudioObjectPropertyElementMain},
    {kAudioDevicePropertyLatency, kOutput, kAudioObjectPropertyElementMain},
    {kAudioDevicePropertySafetyOffset, kInput, kAudioObjectPropertyElementMain},
    {kAudioDevicePropertySafetyOffset, kOutput, kAudioObjectPropertyElementMain},
};

// Asked of each listed stream, in the global scope whichever direction the stream has.
const AudioObjectPropertyAddress kStreamProperties[] = {
    {kAudioStreamPropertyPhysicalFormat, kGlobal, kAudioObjectPropertyElementMain},
    {kAudioStreamPropertyVirtualFormat, kGlobal, kAudioObjectPropertyElementMain},
    {kAudioStreamPropertyAvailablePhysicalFormats, kGlobal, kAudioObjectPropertyElementMain},
    {kAudioStreamPropertyAvailableVirtualFormats, kGlobal, kAudioObjectPropertyElementMain},
    {kAudioStreamPropertyLatency, kGlobal, kAudioObjectPropertyElementMain},
};

// The address is a plain C struct without an equality operator. All three parts must match
// exactly; wildcard selectors, scopes or elements get no special meaning.
bool SameAddress(const AudioObjectPropertyAddress& a, const AudioObjectPropertyAddress& b)
{
    return a.mSelector == b.mSelector && a.mScope == b.mScope && a.mElement == b.mElement;
}

// A refused read is kept, with its status and no bytes, so that a property which answers in one
// reading and fails in the other shows up as a difference. Only a property the object says it
// lacks is left out.
void ReadInto(const PropertyAccess& access,
              AudioObjectID object,
              const AudioObjectPropertyAddress& address,
              std::vector<ConfigurationValue>& values)
{
    if (!access.Has(object, address))
        return;
    // Not const, so that the bytes can be moved out below instead of copied.
    PropertyData data = access.Read(object, address);
    ConfigurationValue value;
    value.Object = object;
    value.Address = address;
    value.Status = data.Status;
    if (data.Ok())
        value.Bytes = std::move(data.Bytes);
    values.push_back(std::move(value));
}

std::string ScopeText(AudioObjectPropertyScope scope)
{
    switch (scope)
    {
        case kInput:
            return "input";
        case kOutput:
            return "output";
        default:
            return "'" + FourCCText(scope) + "'";
    }
}

}  // namespace

const ConfigurationValue* ConfigurationValues::Find(AudioObjectID object,
                                                    const AudioObjectPropertyAddress& address) const
{
    // Returns the first match, as a pointer into Values: it holds only while this reading lives
    // and its vector is not changed.
    for (const ConfigurationValue& value : Values)
        if (value.Object == object && SameAddress(value.Address, address))
            return &value;
    return nullptr;
}

ConfigurationValues ReadConfigurationValues(const PropertyAccess& access, AudioObjectID device)
{
    ConfigurationValues reading;
    reading.Device = device;
    for (const AudioObjectPropertyAddress& address : kDeviceProperties)
        ReadInto(access, device, address, reading.Values);
    // The streams the device lists now, in either scope.
    std::vector<AudioObjectID> streams;
    // Takes the streams from the lists already in the reading, so no second call can give a
    // different list. A stream named in both scopes is kept once. The IDs are collected before any
    // stream is read because ReadInto appends to the same vector, which would invalidate this
    // loop's iterators.
    for (const ConfigurationValue& value : reading.Values)
        if (value.Address.mSelector == kAudioDevicePropertyStreams)
            for (AudioObjectID stream : ValuesOf<AudioObjectID>(value.Bytes))
                if (std::find(streams.begin(), streams.end(), stream) == streams.end())
                    streams.push_back(stream);
    for (AudioObjectID stream : streams)
        for (const AudioObjectPropertyAddress& address : kStreamProperties)
            ReadInto(access, stream, address, reading.Values);
    return reading;
}

std::string ConfigurationPropertyName(const ConfigurationValue& value, bool isDevice)
{
    std::string name = "'" + FourCCText(value.Address.mSelector) + "'";
    if (value.Address.mScope != kGlobal)
        name += " (" + ScopeText(value.Address.mScope) + ")";
    return name + " of " + (isDevice ? "device " : "stream ") + std::to_string(value.Object);
}

std::string ConfigurationValueText(const ConfigurationValue& value)
{
    // Checked first, because a refused read has no bytes to decode.
    if (value.Status != kAudioHardwareNoError)
        return "no answer (" + StatusText(value.Status) + ")";
    // A selector without a known type is shown as raw bytes.
    const ValueType type = BuiltInValueType(value.Address.mSelector).value_or(ValueType::Bytes);
    const std::string text = DecodeValue(type, value.Bytes);
    // Keeps the "from ... to ..." wording of a finding readable when a value decodes to nothing.
    return text.empty() ? "(empty)" : text;
}

std::vector<Finding> ConfigurationDifferences(const ConfigurationValues& before,
                                              const ConfigurationValues& after,
                                              const std::string& call,
                                              const std::string& moment)
{
    std::vector<Finding> findings;
    // Walks the later reading, so a property found only in the earlier one is not visited, and one
    // found only in the later one has no counterpart and is skipped.
    for (const ConfigurationValue& now : after.Values)
    {
        const ConfigurationValue* was = before.Find(now.Object, now.Address);
        // Differs if either part does: a rate going from 44100 to 48000 differs in its bytes, and
        // a read that succeeded before and is refused now differs in its status. Equal failures in
        // both readings are no change.
        if (was == nullptr || (was->Status == now.Status && was->Bytes == now.Bytes))
            continue;
        Finding finding;
        finding.What = Rule::ConfigurationChangedUnasked;
        finding.Object = now.Object;
        finding.Call = call;
        // An object that is not the device read must be one of its streams, which picks the word
        // "device" or "stream" in the name.
        finding.Values = ConfigurationPropertyName(now, now.Object == after.Device) +
                         " changed from " + ConfigurationValueText(*was) + " to " +
                         ConfigurationValueText(now) + ", seen " + moment +
                         "; no PerformDeviceConfigurationChange made it";
        findings.push_back(std::move(finding));
    }
    return findings;
}

}  // namespace halhost
