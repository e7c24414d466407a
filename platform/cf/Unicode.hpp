// Unicode.hpp: UTF-8 checks and conversions between the string encodings the stand-in knows,
// and the hex digits of escapes and UUIDs (internal to the library).
#pragma once
#include <CoreFoundation/CFString.h>

#include <optional>
#include <string>

namespace standin
{

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const char* bytes, size_t length);

// Decodes the code point at utf8[*pos] (valid UTF-8 only) and advances *pos.
char32_t NextCodePoint(const std::string& utf8, size_t* pos);
void AppendUtf8(std::string* out, char32_t codePoint);

// The value of a hexadecimal digit (either case), or -1.
inline int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// UTF-16 code units of valid UTF-8 text.
CFIndex Utf16Length(const std::string& utf8);
bool IsAscii(const std::string& bytes);

// Bytes in `encoding` to UTF-8; nothing when they are invalid for it or it is unknown.
std::optional<std::string> DecodeToUtf8(const UInt8* bytes,
                                        size_t length,
                                        CFStringEncoding encoding,
                                        bool isExternalRepresentation);
// UTF-8 text to bytes in an 8-bit or UTF-8 encoding; nothing when a character does not fit.
std::optional<std::string> EncodeFromUtf8(const std::string& utf8, CFStringEncoding encoding);

}  // namespace standin
