/*
 * Walks a text once, copying printable ASCII and whole UTF-8 sequences and replacing other bytes
 * by their hexadecimal form. EscapeControls makes the choice, Utf8Length judges the bytes from
 * 0x80 up, and PrintMessage applies the result to standard error.
 */
#include "core/TerminalText.hpp"

#include <cstddef>
#include <cstdio>

namespace halhost
{
namespace
{

void AppendEscaped(std::string& shown, unsigned char byte)
{
    // Backslash, x, two digits and the terminating zero: five bytes.
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    shown += escaped;
}

// The length of the well-formed UTF-8 sequence at `at` (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0.
std::size_t Utf8Length(const std::string& text, std::size_t at)
{
    // Past the end it gives 0, which lies in none of the ranges tested below, so a sequence cut
    // off by the end of the text is refused without reading beyond it.
    const auto byte = [&](std::size_t i)
    { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned lead = byte(at);
    const auto follows = [&](std::size_t i, unsigned low, unsigned high)
    { return byte(i) >= low && byte(i) <= high; };
    // 0xC0 and 0xC1 are left out because they could only start overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF)
        return follows(at + 1, 0x80, 0xBF) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF)
    {
        // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would
        // be a surrogate.
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return follows(at + 1, low, high) && follows(at + 2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4)
    {
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return follows(at + 1, low, high) && follows(at + 2, 0x80, 0xBF) &&
                       follows(at + 3, 0x80, 0xBF)
                   ? 4
                   : 0;
    }
    return 0;
}

}  // namespace

std::string EscapeControls(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
    {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
        {
            AppendEscaped(shown, byte);
            ++i;
        }
        else if (byte < 0x80)
        {
            shown += text[i];
            ++i;
        }
        else if (const std::size_t length = Utf8Length(text, i); length != 0)
        {
            shown.append(text, i, length);
            i += length;
        }
        else
        {
            // Only this byte is given up, so a good sequence right after it is still recognised:
            // C3 C3 A9 shows as \xC3 and then é.
            AppendEscaped(shown, byte);
            ++i;
        }
    }
    return shown;
}

void PrintMessage(const std::string& text)
{
    std::fprintf(stderr, "hal-host: %s\n", EscapeControls(text).c_str());
}

}  // namespace halhost
