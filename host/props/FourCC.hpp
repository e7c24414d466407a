// FourCC: four-character codes (selectors, scopes, classes, status codes) to and from text.
// Anyone may call these.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace halhost
{

// 'dev#' from "dev#"; also accepts 0x64657623 and plain decimal. Nothing on bad input.
std::optional<std::uint32_t> ParseFourCC(const std::string& text);

// "dev#" when all four bytes are printable ASCII, otherwise "0x64657623".
std::string FourCCText(std::uint32_t code);

// A code as every text output of the host shows it: "0", 'dev#' in quotes when all four bytes
// are printable, else the decimal number.
std::string CodeText(std::uint32_t code);

// An OSStatus with its name when the platform's headers give one:
// "kAudioHardwareUnknownPropertyError ('who?')"; else 'abcd' for a code, or a decimal number.
std::string StatusText(std::int32_t status);
// The constant's name of a status, or null.
const char* StatusName(std::int32_t status);

}  // namespace halhost
