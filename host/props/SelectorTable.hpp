// SelectorTable: the built-in property selectors this host knows, each once, with the type of
// its value and the qualifier it takes. The value codec types `get` and `set` by it, the object
// tree reads its fields as it says (checked when compiling), and the driver fuzzer calls every
// selector in it. Constant data, usable in constant expressions; any thread.
#pragma once
#include <CoreAudio/AudioServerPlugIn.h>

#include <span>

#include "props/ValueCodec.hpp"

namespace halhost
{

// What a property takes as its qualifier.
enum class Qualifier
{
    None,
    CFString,  // a CFStringRef: the translate-a-UID properties
    Float32,   // the value to convert: a level control's conversions
};

struct SelectorEntry
{
    AudioObjectPropertySelector Selector = 0;
    ValueType Type = ValueType::Bytes;
    Qualifier Takes = Qualifier::None;
};

// Every known selector, in the order objects list them (plug-in, device, stream, control).
inline constexpr SelectorEntry kKnownSelectors[] = {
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

constexpr std::span<const SelectorEntry> KnownSelectors()
{
    return kKnownSelectors;
}

// The entry of `selector`, or null when the host does not know it.
constexpr const SelectorEntry* FindSelector(AudioObjectPropertySelector selector)
{
    for (const SelectorEntry& entry : kKnownSelectors)
        if (entry.Selector == selector)
            return &entry;
    return nullptr;
}

}  // namespace halhost
