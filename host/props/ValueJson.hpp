// ValueJson: property values as JSON, for every JSON output of the host (`get`/`set --json`,
// `run --json`, `info --json`). Numbers are JSON numbers, on/off values booleans, lists
// arrays, formats objects; four-character codes and text stay strings. Anyone may call these.
#pragma once
#include <CoreAudio/AudioServerPlugIn.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "props/ValueCodec.hpp"

namespace halhost
{

// The one way hal-host prints JSON: `json` as text (indented by `indent` spaces, -1 for one
// line), a byte that is not UTF-8 (a file name, a plug-in's text) written as U+FFFD, so the
// document stays whole and valid.
std::string JsonText(const nlohmann::json& json, int indent = -1);

// A number: 48000, not 48000.0, when it is whole (JSON has one number type); non-finite ones
// are null.
nlohmann::json NumberJson(double value);
// A float as its nine-digit text form reads (0.300000012, as the text output shows it).
nlohmann::json NumberJson(float value);

// A four-character code: "dev#", "0x64657623" when not printable, "0" for none.
nlohmann::json CodeJson(std::uint32_t code);

// [minimum, maximum].
nlohmann::json RangeJson(const AudioValueRange& range);

// {"sampleRate": 48000, "formatID": "lpcm", "formatFlags": 9, ...}.
nlohmann::json FormatJson(const AudioStreamBasicDescription& format);

// {"format": {...}, "rateRange": [minimum, maximum]}.
nlohmann::json RangedFormatJson(const AudioStreamRangedDescription& format);

// Raw property bytes of `type` (not a CF reference) as JSON: a single value for the types
// that hold one (UInt32, Float64, a format, ...), an array for lists.
nlohmann::json DecodeValueJson(ValueType type, const std::vector<std::uint8_t>& bytes);

}  // namespace halhost
