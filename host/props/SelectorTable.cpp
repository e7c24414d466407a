/*
 * Maps a property selector to the type of its value and the qualifier it needs, from one constant
 * table. Callers either walk the whole table through a span or look up one selector and get its
 * entry or null. The type found here decides how the codec reads and writes the property's bytes,
 * so changing an entry changes what is printed and what is accepted as input. Nothing is allocated
 * or modified at run time, so the calls need no order.
 */
#include "props/SelectorTable.hpp"

#include <algorithm>
#include <array>

namespace halhost
{
namespace
{

// An entry with two fields takes no qualifier, because Takes defaults to Qualifier::None. The
// three UID translations and the two level conversions name theirs, and BuiltInValueType gives no
// type for them. The type also sets how a value reads: kAudioDevicePropertyDeviceIsAlive and
// kAudioBooleanControlPropertyValue are both decoded as 32-bit integers, but a 1 prints as "1" for
// the first and "on" for the second.
constexpr SelectorEntry kKnown[] = {
    {kAudioObjectPropertyBaseClass, ValueType::ClassID},
    {kAudioObjectPropertyClass, ValueType::ClassID},
    {kAudioObjectPropertyOwner, ValueType::ObjectID},
    {kAudioObjectPropertyName, ValueType::CFString},
    {kAudioObjectPropertyModelName, ValueType::CFString},
    {kAudioObjectPropertyManufacturer, ValueType::CFString},
    {kAudioObjectPropertyOwnedObjects, ValueType::ObjectIDs},
    {kAudioObjectPropertyIdentify, ValueType::UInt32},
    {kAudioObjectPropertySerialNumber, ValueType::CFString},
    {kAudioObjectPropertyFirmwareVersion, ValueType::CFString},
    {kAudioObjectPropertyCustomPropertyInfoList, ValueType::CustomInfos},
    {kAudioObjectPropertyControlList, ValueType::ObjectIDs},
    {kAudioPlugInPropertyBundleID, ValueType::CFString},
    {kAudioPlugInPropertyDeviceList, ValueType::ObjectIDs},
    {kAudioPlugInPropertyTranslateUIDToDevice, ValueType::ObjectID, Qualifier::CFString},
    {kAudioPlugInPropertyBoxList, ValueType::ObjectIDs},
    {kAudioPlugInPropertyTranslateUIDToBox, ValueType::ObjectID, Qualifier::CFString},
    {kAudioPlugInPropertyClockDeviceList, ValueType::ObjectIDs},
    {kAudioPlugInPropertyTranslateUIDToClockDevice, ValueType::ObjectID, Qualifier::CFString},
    {kAudioPlugInPropertyResourceBundle, ValueType::CFString},
    {kAudioDevicePropertyConfigurationApplication, ValueType::CFString},
    {kAudioDevicePropertyDeviceUID, ValueType::CFString},
    {kAudioDevicePropertyModelUID, ValueType::CFString},
    {kAudioDevicePropertyTransportType, ValueType::ClassID},
    {kAudioDevicePropertyRelatedDevices, ValueType::ObjectIDs},
    {kAudioDevicePropertyClockDomain, ValueType::ClassID},
    {kAudioDevicePropertyDeviceIsAlive, ValueType::UInt32},
    {kAudioDevicePropertyDeviceIsRunning, ValueType::UInt32},
    {kAudioDevicePropertyDeviceCanBeDefaultDevice, ValueType::UInt32},
    {kAudioDevicePropertyDeviceCanBeDefaultSystemDevice, ValueType::UInt32},
    {kAudioDevicePropertyLatency, ValueType::UInt32},
    {kAudioDevicePropertyStreams, ValueType::ObjectIDs},
    {kAudioDevicePropertySafetyOffset, ValueType::UInt32},
    {kAudioDevicePropertyNominalSampleRate, ValueType::Float64},
    {kAudioDevicePropertyAvailableNominalSampleRates, ValueType::ValueRanges},
    {kAudioDevicePropertyIcon, ValueType::CFURL},
    {kAudioDevicePropertyIsHidden, ValueType::UInt32},
    {kAudioDevicePropertyPreferredChannelsForStereo, ValueType::UInt32Pair},
    {kAudioDevicePropertyPreferredChannelLayout, ValueType::Bytes},
    {kAudioDevicePropertyZeroTimeStampPeriod, ValueType::UInt32},
    {kAudioDevicePropertyClockAlgorithm, ValueType::ClassID},
    {kAudioDevicePropertyClockIsStable, ValueType::UInt32},
    {kAudioDevicePropertyBufferFrameSize, ValueType::UInt32},
    {kAudioDevicePropertyBufferFrameSizeRange, ValueType::ValueRange},
    {kAudioStreamPropertyIsActive, ValueType::UInt32},
    {kAudioStreamPropertyDirection, ValueType::UInt32},
    {kAudioStreamPropertyTerminalType, ValueType::ClassID},
    {kAudioStreamPropertyStartingChannel, ValueType::UInt32},
    {kAudioStreamPropertyVirtualFormat, ValueType::Format},
    {kAudioStreamPropertyAvailableVirtualFormats, ValueType::RangedFormats},
    {kAudioStreamPropertyPhysicalFormat, ValueType::Format},
    {kAudioStreamPropertyAvailablePhysicalFormats, ValueType::RangedFormats},
    {kAudioControlPropertyScope, ValueType::ClassID},
    {kAudioControlPropertyElement, ValueType::UInt32},
    {kAudioLevelControlPropertyScalarValue, ValueType::Float32},
    {kAudioLevelControlPropertyDecibelValue, ValueType::Float32},
    {kAudioLevelControlPropertyDecibelRange, ValueType::ValueRange},
    {kAudioLevelControlPropertyConvertScalarToDecibels, ValueType::Float32, Qualifier::Float32},
    {kAudioLevelControlPropertyConvertDecibelsToScalar, ValueType::Float32, Qualifier::Float32},
    {kAudioBooleanControlPropertyValue, ValueType::Boolean},
};

}  // namespace

std::span<const SelectorEntry> KnownSelectors()
{
    // The span only points at the array, which has static storage, so it stays valid for the whole
    // run and copying it copies no entries.
    return kKnown;
}

const SelectorEntry* FindSelector(AudioObjectPropertySelector selector)
{
    // A linear scan in table order: the first entry with the selector is the one returned.
    const auto found =
        std::find_if(std::begin(kKnown), std::end(kKnown),
                     [&](const SelectorEntry& entry) { return entry.Selector == selector; });
    // The end pointer must not be dereferenced, so a failed search becomes null and callers have
    // to test for it. A found entry points into the table itself and is not theirs to free.
    return found == std::end(kKnown) ? nullptr : found;
}

}  // namespace halhost
