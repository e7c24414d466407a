// ValueCodec: the value type of a property (a known selector's from SelectorTable, a custom
// one's from its data type) and the text form of each type, for `get` and `set`. Decoding never
// keeps a CF object: strings are copied out and released by the caller of the property. Control
// threads only.
#pragma once
#include <CoreAudio/AudioServerPlugIn.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace halhost
{

// A property's bytes as the values of type T they hold (a trailing partial value is dropped).
template <typename T>
std::vector<T> ValuesOf(const std::vector<std::uint8_t>& bytes)
{
    std::vector<T> values(bytes.size() / sizeof(T));
    if (!values.empty())
        std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

enum class ValueType
{
    UInt32,
    Boolean,  // a UInt32 0 or 1, written on/off, true/false or 1/0, printed on/off
    ObjectID,
    ClassID,  // printed as a four-character code
    Float32,
    Float64,
    CFString,
    CFURL,
    PropertyList,  // custom 'plst' properties
    ObjectIDs,
    ValueRange,
    ValueRanges,
    Format,  // AudioStreamBasicDescription
    RangedFormats,
    UInt32Pair,
    Bytes,  // anything else with a fixed layout we do not decode ('srnd')
    CustomInfos,
};

// The type of a built-in selector, or nothing for a selector this host does not know.
std::optional<ValueType> BuiltInValueType(AudioObjectPropertySelector selector);

// The value type of a custom property's data type ('cfst', 'plst').
std::optional<ValueType> CustomValueType(std::uint32_t dataType);

// True when the property's data is one CF object reference (+1 on reading).
bool IsCfReference(ValueType type);

// The text form of raw property bytes (not for CF references).
std::string DecodeValue(ValueType type, const std::vector<std::uint8_t>& bytes);

// The text of a CF value of a CFString, CFURL or property-list property.
std::string DecodeCfValue(CFTypeRef value);

// Raw bytes for `set` from text words; nothing when a word is not a value of the type.
// CF types are not encoded here (see the set command).
std::optional<std::vector<std::uint8_t>> EncodeValue(ValueType type,
                                                     const std::vector<std::string>& words);

// The format as "48000 Hz, 2 ch, 32-bit float, interleaved (lpcm 0x9 8/1/8/2/32)".
std::string FormatText(const AudioStreamBasicDescription& format);

// A short name for diagnostics ("UInt32", "CFString", ...).
std::string ValueTypeName(ValueType type);

}  // namespace halhost
