/*
 * Builds the JSON form of property values, beside the text form of ValueCodec. DecodeValueJson
 * picks an element type and a converter for each ValueType, and Values applies the converter to
 * every whole element in the bytes. The converters build on each other: ranged formats use formats
 * and ranges, and these use the number and code helpers. JsonText is the separate last step that
 * turns a finished tree into a string.
 */
#include "props/ValueJson.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "props/FourCC.hpp"
#include "props/ValueCodec.hpp"

namespace halhost
{

std::string JsonText(const nlohmann::json& json, int indent)
{
    // Text from a driver may hold invalid UTF-8, on which dump throws by default; the replace
    // handler puts a substitution character there instead. Other non-ASCII text is written
    // unescaped.
    return json.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}
namespace
{

using nlohmann::json;

// Each element through `one`; the lone element itself where the type holds one value.
template <typename T, typename One>
json Values(const std::vector<std::uint8_t>& bytes, bool single, One one)
{
    // Made an array from the start, because a default json prints as null and no elements should
    // print as [].
    json list = json::array();
    for (const T& value : ValuesOf<T>(bytes))
        list.push_back(one(value));
    // Only exactly one element is unwrapped. A single-value type whose bytes hold none or several
    // still gives a list, so the odd size shows.
    if (single && list.size() == 1)
        return list[0];
    return list;
}

}  // namespace

// Whole values become integers, so 48000.0 prints as 48000, while 0.5 stays a double. The finite
// and size tests also keep the cast to int64 within range.
json NumberJson(double value)
{
    // 2^53: every whole double up to it is exact as an integer.
    if (std::isfinite(value) && value == std::trunc(value) &&
        std::fabs(value) <= 9007199254740992.0)
        return static_cast<std::int64_t>(value);
    return value;
}

json NumberJson(float value)
{
    // Through the text form (nine digits round-trip a float), so 0.3f reads 0.300000012, as
    // the text output shows it, not 0.30000001192092896.
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return NumberJson(std::strtod(text, nullptr));
}

json CodeJson(std::uint32_t code)
{
    // Zero is the string "0", not a number, so the field is a string for every code.
    return code == 0 ? "0" : FourCCText(code);
}

json RangeJson(const AudioValueRange& range)
{
    return json::array({NumberJson(range.mMinimum), NumberJson(range.mMaximum)});
}

json FormatJson(const AudioStreamBasicDescription& f)
{
    // Flags are a plain number, so 0x9 appears as 9.
    return json{{"sample_rate", NumberJson(f.mSampleRate)},
                {"format_id", CodeJson(f.mFormatID)},
                {"format_flags", f.mFormatFlags},
                {"bytes_per_packet", f.mBytesPerPacket},
                {"frames_per_packet", f.mFramesPerPacket},
                {"bytes_per_frame", f.mBytesPerFrame},
                {"channels_per_frame", f.mChannelsPerFrame},
                {"bits_per_channel", f.mBitsPerChannel}};
}

json RangedFormatJson(const AudioStreamRangedDescription& f)
{
    return json{{"format", FormatJson(f.mFormat)}, {"rate_range", RangeJson(f.mSampleRateRange)}};
}

json DecodeValueJson(ValueType type, const std::vector<std::uint8_t>& bytes)
{
    auto number = [](auto v) { return json(v); };
    switch (type)
    {
        case ValueType::Boolean:
            // A UInt32 that is neither 0 nor 1 stays the number it is.
            return Values<std::uint32_t>(
                bytes, true, [](std::uint32_t v) { return v <= 1 ? json(v == 1) : json(v); });
        case ValueType::UInt32:
        case ValueType::ObjectID:
            return Values<std::uint32_t>(bytes, true, number);
        // Lists stay lists even with one element: a lone ID 5 is [5] here but 5 for ObjectID.
        case ValueType::ObjectIDs:
        case ValueType::UInt32Pair:
            return Values<std::uint32_t>(bytes, false, number);
        case ValueType::ClassID:
            return Values<std::uint32_t>(bytes, true, CodeJson);
        case ValueType::Float32:
            return Values<float>(bytes, true, [](float v) { return NumberJson(v); });
        case ValueType::Float64:
            return Values<double>(bytes, true, [](double v) { return NumberJson(v); });
        case ValueType::ValueRange:
            return Values<AudioValueRange>(bytes, true, RangeJson);
        case ValueType::ValueRanges:
            return Values<AudioValueRange>(bytes, false, RangeJson);
        case ValueType::Format:
            return Values<AudioStreamBasicDescription>(bytes, true, FormatJson);
        case ValueType::RangedFormats:
            return Values<AudioStreamRangedDescription>(bytes, false, RangedFormatJson);
        case ValueType::CustomInfos:
            return Values<AudioServerPlugInCustomPropertyInfo>(
                bytes, false,
                [](const AudioServerPlugInCustomPropertyInfo& c) {
                    return json{{"selector", CodeJson(c.mSelector)},
                                {"type", CodeJson(c.mPropertyDataType)}};
                });
        // These share the fallback below; for the three CF types DecodeValue gives an empty
        // string, so their objects must be read through DecodeCfValue.
        case ValueType::Bytes:
        case ValueType::CFString:
        case ValueType::CFURL:
        case ValueType::PropertyList:
            break;
    }
    // Undecoded bytes keep their text form (hex).
    return DecodeValue(type, bytes);
}

}  // namespace halhost
