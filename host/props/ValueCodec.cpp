/*
 * Turns property values into text and text back into the raw bytes a property holds. A caller
 * first gets a ValueType from the selector or the custom data type, and IsCfReference then tells
 * which way to read: DecodeCfValue for a CF object, DecodeValue for plain bytes. EncodeValue goes
 * the other way, splitting the words, checking their count for the type, parsing each and copying
 * the results out in the machine's own layout. Failure is reported by an empty optional or empty
 * text, and no state is kept between calls.
 */
#include "props/ValueCodec.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "core/CfRef.hpp"
#include "core/DecimalText.hpp"
#include "core/Numbers.hpp"
#include "props/FourCC.hpp"
#include "props/SelectorTable.hpp"

namespace halhost
{
namespace
{

// Puts the separator between parts only, so one part stands alone and an empty list gives empty
// text.
std::string Join(const std::vector<std::string>& parts, const char* separator)
{
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i ? separator : "") + parts[i];
    return text;
}

// Accepts digits only, from 0 to 4294967295. Signs, spaces and a "0x" prefix are refused, so flags
// shown as 0x9 have to be typed as 9.
std::optional<std::uint32_t> ParseU32(const std::string& word)
{
    if (word.empty() || word[0] == '-')
        return std::nullopt;
    char* end = nullptr;
    // strtoull sets errno on overflow but never clears it, so a value left by an earlier call
    // would look like a failure here.
    errno = 0;
    // Decimal, as every number the host reads: no hexadecimal, and "010" is ten, not octal.
    if (word.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long long value = std::strtoull(word.c_str(), &end, 10);
    // Two limits apply: a number too big for 64 bits sets errno, while 4294967296 parses well and
    // is stopped by the comparison.
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<double> ParseDouble(const std::string& word)
{
    return ParseFiniteNumber(word);
}

// Words split further at commas, so "2,3" and "2 3" are the same list.
std::vector<std::string> Split(const std::vector<std::string>& words)
{
    std::vector<std::string> parts;
    for (const std::string& word : words)
    {
        std::stringstream stream(word);
        std::string part;
        // Empty pieces are dropped, so "2,,3" and "2,3," both give 2 and 3. Spaces inside a single
        // word are not split: "2 3" passed as one word stays one part, which ParseU32 refuses.
        while (std::getline(stream, part, ','))
            if (!part.empty())
                parts.push_back(part);
    }
    return parts;
}

// The reverse of ValuesOf: copies the values' memory as it stands, in native byte order and with
// any padding. T must therefore be trivially copyable, like the numbers and CoreAudio structs used
// here.
template <typename T>
std::vector<std::uint8_t> Bytes(const std::vector<T>& values)
{
    std::vector<std::uint8_t> bytes(values.size() * sizeof(T));
    // data() of an empty vector may be null, which memcpy does not allow even for zero bytes.
    if (!bytes.empty())
        std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

std::string RangeText(const AudioValueRange& range)
{
    return DecimalText(range.mMinimum, 9) + ".." + DecimalText(range.mMaximum, 9);
}

}  // namespace

std::optional<ValueType> BuiltInValueType(AudioObjectPropertySelector selector)
{
    // A property that needs a qualifier cannot be read or written plainly.
    const SelectorEntry* entry = FindSelector(selector);
    // No type therefore means either an unknown selector or one that needs a qualifier; a caller
    // that must tell them apart has to use FindSelector.
    if (entry == nullptr || entry->Takes != Qualifier::None)
        return std::nullopt;
    return entry->Type;
}

std::optional<ValueType> CustomValueType(std::uint32_t dataType)
{
    if (dataType == kAudioServerPlugInCustomPropertyDataTypeCFString)
        return ValueType::CFString;
    if (dataType == kAudioServerPlugInCustomPropertyDataTypeCFPropertyList)
        return ValueType::PropertyList;
    // Any other data type, including the one that means no data, has no value to decode.
    return std::nullopt;
}

// These are the same three types for which DecodeValue returns empty text; a new CF type has to be
// added in both places.
bool IsCfReference(ValueType type)
{
    return type == ValueType::CFString || type == ValueType::CFURL ||
           type == ValueType::PropertyList;
}

std::string FormatText(const AudioStreamBasicDescription& f)
{
    // Both facts come from single bits of the flags. With 0x9, the float bit (0x1) is set and the
    // non-interleaved bit (0x20) is clear, giving "float" and "interleaved"; 0x29 would give
    // "non-interleaved".
    const bool isFloat = (f.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
    const bool interleaved = (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0;
    char buffer[160];
    // The channel and bit counts appear twice on purpose of the layout: first in words, then in
    // the raw group, whose fields run in the order EncodeValue takes them.
    std::snprintf(buffer, sizeof buffer, "%s Hz, %u ch, %u-bit %s, %s (%s 0x%X %u/%u/%u/%u/%u)",
                  DecimalText(f.mSampleRate, 9).c_str(), f.mChannelsPerFrame, f.mBitsPerChannel,
                  isFloat ? "float" : "integer", interleaved ? "interleaved" : "non-interleaved",
                  FourCCText(f.mFormatID).c_str(), f.mFormatFlags, f.mBytesPerPacket,
                  f.mFramesPerPacket, f.mBytesPerFrame, f.mChannelsPerFrame, f.mBitsPerChannel);
    return buffer;
}

// Each case prints as many whole values as the bytes hold, even for types that normally hold one.
// Empty bytes, or fewer than one value needs, give empty text.
std::string DecodeValue(ValueType type, const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::string> parts;
    switch (type)
    {
        case ValueType::Boolean:
            // A number other than 0 or 1 is printed as it is, so an odd value from a driver stays
            // visible.
            for (std::uint32_t v : ValuesOf<std::uint32_t>(bytes))
                parts.push_back(v == 0 ? "off" : v == 1 ? "on" : std::to_string(v));
            return Join(parts, " ");
        case ValueType::UInt32:
        case ValueType::ObjectID:
        case ValueType::ObjectIDs:
        case ValueType::UInt32Pair:
            for (std::uint32_t v : ValuesOf<std::uint32_t>(bytes))
                parts.push_back(std::to_string(v));
            return Join(parts, " ");
        case ValueType::ClassID:
            for (std::uint32_t v : ValuesOf<std::uint32_t>(bytes))
                parts.push_back(CodeText(v));
            return Join(parts, " ");
        case ValueType::Float32:
            for (float v : ValuesOf<float>(bytes))
                parts.push_back(DecimalText(v, 9));
            return Join(parts, " ");
        case ValueType::Float64:
            for (double v : ValuesOf<double>(bytes))
                parts.push_back(DecimalText(v, 9));
            return Join(parts, " ");
        case ValueType::ValueRange:
        case ValueType::ValueRanges:
            for (const auto& r : ValuesOf<AudioValueRange>(bytes))
                parts.push_back(RangeText(r));
            return Join(parts, " ");
        case ValueType::Format:
            for (const auto& f : ValuesOf<AudioStreamBasicDescription>(bytes))
                parts.push_back(FormatText(f));
            // A format's own text contains commas and spaces, so formats are parted by semicolons.
            return Join(parts, "; ");
        case ValueType::RangedFormats:
            for (const auto& f : ValuesOf<AudioStreamRangedDescription>(bytes))
                parts.push_back(FormatText(f.mFormat) + " at " + RangeText(f.mSampleRateRange));
            return Join(parts, "; ");
        case ValueType::CustomInfos:
            // Prints the selector and then the data type, each in quotes; a data type of zero
            // becomes the bare word none.
            for (const auto& c : ValuesOf<AudioServerPlugInCustomPropertyInfo>(bytes))
                parts.push_back("'" + FourCCText(c.mSelector) + "' " +
                                (c.mPropertyDataType ? "'" + FourCCText(c.mPropertyDataType) + "'"
                                                     : std::string("none")));
            return Join(parts, ", ");
        case ValueType::Bytes:
        {
            std::string text;
            // Room for two digits and the terminator. The bytes 0x0A and 0xFF give "0aff".
            char hex[4];
            for (std::uint8_t b : bytes)
            {
                std::snprintf(hex, sizeof hex, "%02x", b);
                text += hex;
            }
            return text;
        }
        // Named rather than left to a default, so the compiler can warn when a new ValueType has
        // no case.
        case ValueType::CFString:
        case ValueType::CFURL:
        case ValueType::PropertyList:
            break;
    }
    return {};
}

// Borrows the value and never releases it. The kinds are tried in turn: URL, string, then anything
// that can be written as a property list.
std::string DecodeCfValue(CFTypeRef value)
{
    if (value == nullptr)
        return {};
    // CFURLGetString hands back a reference the URL still owns, so it is not released here.
    if (CFGetTypeID(value) == CFURLGetTypeID())
        return CfStringText(CFURLGetString(static_cast<CFURLRef>(value))).value_or("");
    if (auto text = CfStringText(value))
        return *text;
    // The Create call returns an owned object, which CfRef holds. It yields null for a value that
    // is not a property list, and the result is then empty text.
    CfRef<CFDataRef> data(CFPropertyListCreateData(kCFAllocatorDefault, value,
                                                   kCFPropertyListXMLFormat_v1_0, 0, nullptr));
    if (!data)
        return {};
    // The data has no terminating zero, so the length is passed along; the copy is made before
    // CfRef lets the data go.
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data.Get())),
                       static_cast<std::size_t>(CFDataGetLength(data.Get())));
}

// All or nothing: one bad part or a wrong count gives no bytes at all.
std::optional<std::vector<std::uint8_t>> EncodeValue(ValueType type,
                                                     const std::vector<std::string>& words)
{
    const std::vector<std::string> parts = Split(words);
    switch (type)
    {
        case ValueType::Boolean:
        {
            if (parts.size() != 1)
                return std::nullopt;
            std::string word;
            // tolower is undefined for negative values other than EOF, and a plain char may be
            // negative, hence the cast to unsigned char.
            for (char c : parts[0])
                word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (word == "on" || word == "true" || word == "1")
                return Bytes(std::vector<std::uint32_t>{1});
            if (word == "off" || word == "false" || word == "0")
                return Bytes(std::vector<std::uint32_t>{0});
            return std::nullopt;
        }
        case ValueType::UInt32:
        case ValueType::ObjectID:
        case ValueType::ClassID:
        case ValueType::ObjectIDs:
        case ValueType::UInt32Pair:
        {
            // An ID list takes any number of parts. With none it encodes to zero bytes, which is a
            // success and differs from nullopt.
            const bool single = type != ValueType::ObjectIDs && type != ValueType::UInt32Pair;
            if ((single && parts.size() != 1) ||
                (type == ValueType::UInt32Pair && parts.size() != 2))
                return std::nullopt;
            std::vector<std::uint32_t> values;
            for (const std::string& part : parts)
            {
                std::optional<std::uint32_t> v = ParseU32(part);
                // A number is tried first, so a code made only of digits, such as "1234", is taken
                // as the number 1234 and not as four characters.
                if (!v && type == ValueType::ClassID)
                    v = ParseFourCC(part);
                if (!v)
                    return std::nullopt;
                values.push_back(*v);
            }
            return Bytes(values);
        }
        case ValueType::Float32:
        case ValueType::Float64:
        {
            if (parts.size() != 1)
                return std::nullopt;
            const auto v = ParseDouble(parts[0]);
            if (!v)
                return std::nullopt;
            if (type == ValueType::Float32)
                return Bytes(std::vector<float>{static_cast<float>(*v)});
            return Bytes(std::vector<double>{*v});
        }
        case ValueType::ValueRange:
        {
            // The input is two parts, as in "44100,48000"; the ".." form that RangeText prints is
            // a single part and is refused.
            if (parts.size() != 2)
                return std::nullopt;
            const auto lo = ParseDouble(parts[0]);
            const auto hi = ParseDouble(parts[1]);
            if (!lo || !hi)
                return std::nullopt;
            return Bytes(std::vector<AudioValueRange>{{*lo, *hi}});
        }
        case ValueType::Format:
        {
            // rate, format ID, flags, bytes/packet, frames/packet, bytes/frame, channels, bits
            if (parts.size() != 8)
                return std::nullopt;
            // Zeroed first, so the reserved field, which has no input word, goes out as zero.
            AudioStreamBasicDescription f{};
            const auto rate = ParseDouble(parts[0]);
            const auto id = ParseFourCC(parts[1]);
            std::optional<std::uint32_t> rest[6];
            // Parts 2 to 7 fill rest 0 to 5. For "48000 lpcm 9 8 1 8 2 32", rest[0] is the flags 9
            // and rest[5] the 32 bits.
            for (int i = 0; i < 6; ++i)
                rest[i] = ParseU32(parts[2 + i]);
            if (!rate || !id)
                return std::nullopt;
            for (const auto& r : rest)
                if (!r)
                    return std::nullopt;
            f.mSampleRate = *rate;
            f.mFormatID = *id;
            f.mFormatFlags = *rest[0];
            f.mBytesPerPacket = *rest[1];
            f.mFramesPerPacket = *rest[2];
            f.mBytesPerFrame = *rest[3];
            f.mChannelsPerFrame = *rest[4];
            f.mBitsPerChannel = *rest[5];
            return Bytes(std::vector<AudioStreamBasicDescription>{f});
        }
        // Lists of ranges, ranged formats, raw bytes, custom property lists and CF types cannot be
        // set from words.
        default:
            return std::nullopt;
    }
}

// For types with a special input form the name also spells out what to type, so it should change
// together with EncodeValue.
std::string ValueTypeName(ValueType type)
{
    switch (type)
    {
        case ValueType::UInt32:
            return "UInt32";
        case ValueType::Boolean:
            return "boolean (on/off, true/false, 1/0)";
        case ValueType::ObjectID:
            return "AudioObjectID";
        case ValueType::ClassID:
            return "four-character code";
        case ValueType::Float32:
            return "Float32";
        case ValueType::Float64:
            return "Float64";
        case ValueType::CFString:
            return "CFString";
        case ValueType::CFURL:
            return "CFURL";
        case ValueType::PropertyList:
            return "CFPropertyList";
        case ValueType::ObjectIDs:
            return "AudioObjectID list";
        case ValueType::ValueRange:
            return "AudioValueRange (min max)";
        case ValueType::ValueRanges:
            return "AudioValueRange list";
        case ValueType::Format:
            return "AudioStreamBasicDescription (rate format flags bytes/packet frames/packet "
                   "bytes/frame channels bits)";
        case ValueType::RangedFormats:
            return "AudioStreamRangedDescription list";
        case ValueType::UInt32Pair:
            return "two UInt32";
        case ValueType::Bytes:
            return "bytes";
        case ValueType::CustomInfos:
            return "custom property list";
    }
    return "value";
}

}  // namespace halhost
