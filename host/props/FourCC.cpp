/*
 * Turns 32-bit codes into text and back. IsPrintable decides throughout whether a code is shown as
 * four characters or as a number, and characters are packed with the first in the highest byte.
 * Parsing reports bad input as nothing instead of throwing, and no function here keeps state.
 */
#include "props/FourCC.hpp"

#include <CoreAudio/AudioServerPlugIn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace halhost
{
namespace
{

bool IsPrintable(std::uint32_t code)
{
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const unsigned c = (code >> shift) & 0xFF;
        // Space counts as printable, so a code padded with blanks is still shown as text.
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

std::optional<std::uint32_t> ParseNumber(const std::string& text, int base)
{
    // strtoull would read an empty text as 0 and stop at its end, which looks like success.
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an older error must be
    // wiped first.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, base);
    // The minus sign needs its own test because strtoull wraps negatives: "-18446744073709551615"
    // would come back as 1. The largest value accepted is 4294967295.
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull || text[0] == '-')
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<std::uint32_t> ParseFourCC(const std::string& text)
{
    // Length is tested first, so four characters are taken as a code even when they look like a
    // number: "1234" gives 0x31323334, not 1234.
    if (text.size() == 4)
    {
        std::uint32_t code = 0;
        for (char c : text)
            code = (code << 8) | static_cast<unsigned char>(c);
        if (IsPrintable(code))
            return code;
        return std::nullopt;
    }
    // The quotes are stripped and the inner four characters go through the branch above, so this
    // recursion is one level deep.
    if (text.size() == 6 && text.front() == '\'' && text.back() == '\'')
        return ParseFourCC(text.substr(1, 4));
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return ParseNumber(text.substr(2), 16);
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos)
        return ParseNumber(text, 10);
    return std::nullopt;
}

std::string FourCCText(std::uint32_t code)
{
    if (IsPrintable(code))
    {
        std::string text(4, ' ');
        // The shifts run 24, 16, 8, 0, so 0x64657623 gives 'd', 'e', 'v', '#'.
        for (int i = 0; i < 4; ++i)
            text[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
        return text;
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", code);
    return buffer;
}

std::string CodeText(std::uint32_t code)
{
    if (code != 0 && IsPrintable(code))
        return "'" + FourCCText(code) + "'";
    return std::to_string(code);
}

const char* StatusName(std::int32_t status)
{
    struct Named
    {
        std::int32_t Code;
        const char* Name;
    };
    static constexpr Named kNames[] = {
        {kAudioHardwareNoError, "kAudioHardwareNoError"},
        {kAudioHardwareNotRunningError, "kAudioHardwareNotRunningError"},
        {kAudioHardwareUnspecifiedError, "kAudioHardwareUnspecifiedError"},
        {kAudioHardwareUnknownPropertyError, "kAudioHardwareUnknownPropertyError"},
        {kAudioHardwareBadPropertySizeError, "kAudioHardwareBadPropertySizeError"},
        {kAudioHardwareIllegalOperationError, "kAudioHardwareIllegalOperationError"},
        {kAudioHardwareBadObjectError, "kAudioHardwareBadObjectError"},
        {kAudioHardwareBadDeviceError, "kAudioHardwareBadDeviceError"},
        {kAudioHardwareBadStreamError, "kAudioHardwareBadStreamError"},
        {kAudioHardwareUnsupportedOperationError, "kAudioHardwareUnsupportedOperationError"},
        {kAudioDeviceUnsupportedFormatError, "kAudioDeviceUnsupportedFormatError"},
        {kAudioDevicePermissionsError, "kAudioDevicePermissionsError"},
    };
    for (const Named& named : kNames)
        if (named.Code == status)
            return named.Name;
    return nullptr;
}

std::string StatusText(std::int32_t status)
{
    const auto code = static_cast<std::uint32_t>(status);
    const char* name = StatusName(status);
    std::string shown;
    if (status != 0 && IsPrintable(code))
        shown = "'" + FourCCText(code) + "'";
    else
        shown = std::to_string(status);
    // Zero is shown as a bare "0", though StatusName has a name for it.
    if (name == nullptr || status == 0)
        return shown;
    return std::string(name) + " (" + shown + ")";
}

}  // namespace halhost
