// Unicode.cpp: UTF-8 validation, UTF-16 and the 8-bit encodings (ASCII, Latin-1, Mac Roman).
#include "Unicode.hpp"

#include <cstring>

namespace standin
{

namespace
{

// U+0080..U+00FF of Mac OS Roman, byte 0x80 first.
constexpr char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3,
    0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3,
    0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA,
    0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE,
    0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// U+D800..U+DFFF are reserved for UTF-16 pairs and are not characters, so both the UTF-16 decoder
// and the UTF-8 check refuse them on their own.
bool IsSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

std::optional<std::string> DecodeUtf16(const UInt8* bytes, size_t length, bool bigEndian)
{
    // An odd count would make unitAt read one byte past the end for the last unit.
    if (length % 2 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(length);
    auto unitAt = [&](size_t i) -> char16_t
    {
        return bigEndian ? char16_t(bytes[i] << 8 | bytes[i + 1])
                         : char16_t(bytes[i + 1] << 8 | bytes[i]);
    };
    for (size_t i = 0; i < length; i += 2)
    {
        char32_t c = unitAt(i);
        if (c >= 0xD800 && c <= 0xDBFF)
        {
            // A high surrogate as the last unit has no partner. As length is even, passing this
            // test also guarantees both bytes of the next unit.
            if (i + 2 >= length)
                return std::nullopt;
            char32_t low = unitAt(i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            // Steps over the low half; the loop's own increment then moves past the pair.
            i += 2;
        }
        else if (IsSurrogate(c))
        {
            // High halves were taken above, so this is a low half without a high one before it.
            return std::nullopt;
        }
        AppendUtf8(&out, c);
    }
    return out;
}

}  // namespace

bool IsValidUtf8(const char* bytes, size_t length)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < length)
    {
        unsigned char b = p[i];
        if (b < 0x80)
        {
            ++i;
            continue;
        }
        size_t extra;
        char32_t c;
        // C0 and C1 could only begin overlong forms, so leaving them out here is why two-byte
        // sequences need no range check below.
        if (b >= 0xC2 && b <= 0xDF)
        {
            extra = 1;
            c = b & 0x1F;
        }
        else if (b >= 0xE0 && b <= 0xEF)
        {
            extra = 2;
            c = b & 0x0F;
        }
        else if (b >= 0xF0 && b <= 0xF4)
        {
            extra = 3;
            c = b & 0x07;
        }
        else
        {
            // Stray continuation bytes 80..BF, the leads C0 and C1, and F5 and up end here.
            return false;
        }
        // Needs the lead plus extra bytes. The subtraction cannot wrap because i < length, and it
        // keeps the loop below inside the buffer.
        if (length - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k)
        {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        // Lead ranges alone let some bad forms through: E0 80 80 decodes to 0 (overlong), ED A0 80
        // to U+D800 and F4 90 80 80 to 0x110000.
        if ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
            IsSurrogate(c))
            return false;
        i += extra + 1;
    }
    return true;
}

char32_t NextCodePoint(const std::string& utf8, size_t* pos)
{
    // Nothing is checked here: *pos must be inside the string and on a lead byte, since a
    // continuation byte would be read as a two-byte lead. E2 82 AC yields U+20AC and moves *pos by
    // 3.
    auto b = static_cast<unsigned char>(utf8[*pos]);
    size_t extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k <= extra; ++k)
        c = (c << 6) | (static_cast<unsigned char>(utf8[*pos + k]) & 0x3F);
    *pos += extra + 1;
    return c;
}

// Picks the shortest form by range, so U+20AC becomes E2 82 AC. The value is not checked; callers
// must keep out surrogates and anything above U+10FFFF.
void AppendUtf8(std::string* out, char32_t c)
{
    if (c < 0x80)
    {
        out->push_back(char(c));
    }
    else if (c < 0x800)
    {
        out->push_back(char(0xC0 | (c >> 6)));
        out->push_back(char(0x80 | (c & 0x3F)));
    }
    else if (c < 0x10000)
    {
        out->push_back(char(0xE0 | (c >> 12)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    }
    else
    {
        out->push_back(char(0xF0 | (c >> 18)));
        out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    }
}

// Counts from lead bytes without decoding: C3 A9 is one unit, F0 9F 98 80 is two, a surrogate pair
// in UTF-16.
CFIndex Utf16Length(const std::string& utf8)
{
    CFIndex units = 0;
    for (unsigned char b : utf8)
    {
        if ((b & 0xC0) != 0x80)
            ++units;  // a lead byte: one unit...
        if (b >= 0xF0)
            ++units;  // ...and a second for characters outside the BMP
    }
    return units;
}

// True for an empty string. When true, byte, character and UTF-16 unit counts are all equal.
bool IsAscii(const std::string& bytes)
{
    for (unsigned char b : bytes)
        if (b >= 0x80)
            return false;
    return true;
}

std::optional<std::string> DecodeToUtf8(const UInt8* bytes,
                                        size_t length,
                                        CFStringEncoding encoding,
                                        bool isExternalRepresentation)
{
    switch (encoding)
    {
        case kCFStringEncodingUTF8:
        {
            // The mark is dropped only from external text; internal text keeps it as the character
            // U+FEFF. Input of just the mark gives an empty string, not a failure.
            if (isExternalRepresentation && length >= 3 &&
                std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0)
            {
                bytes += 3;
                length -= 3;
            }
            const char* text = reinterpret_cast<const char*>(bytes);
            if (!IsValidUtf8(text, length))
                return std::nullopt;
            return std::string(text, length);
        }
        case kCFStringEncodingASCII:
            for (size_t i = 0; i < length; ++i)
                if (bytes[i] >= 0x80)
                    return std::nullopt;
            return std::string(reinterpret_cast<const char*>(bytes), length);
        case kCFStringEncodingISOLatin1:
        case kCFStringEncodingMacRoman:
        {
            // This branch cannot fail, since each byte has a character. Latin-1 bytes equal their
            // code points, while Mac Roman goes through the table from 0x80 up: byte 0x80 is
            // U+00C4 there but U+0080 in Latin-1.
            std::string out;
            out.reserve(length);
            for (size_t i = 0; i < length; ++i)
            {
                char32_t c = bytes[i];
                if (c >= 0x80 && encoding == kCFStringEncodingMacRoman)
                    c = kMacRomanHigh[c - 0x80];
                AppendUtf8(&out, c);
            }
            return out;
        }
        case kCFStringEncodingUTF16:
        {
            // A byte-order mark decides; without one, external text is big-endian, internal
            // text is in host order (little-endian on every machine the stand-in runs on).
            if (length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
                return DecodeUtf16(bytes + 2, length - 2, true);
            if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
                return DecodeUtf16(bytes + 2, length - 2, false);
            return DecodeUtf16(bytes, length, isExternalRepresentation);
        }
        // With the order named by the encoding, a leading mark is not stripped and comes out as
        // U+FEFF.
        case kCFStringEncodingUTF16BE:
            return DecodeUtf16(bytes, length, true);
        case kCFStringEncodingUTF16LE:
            return DecodeUtf16(bytes, length, false);
        default:
            return std::nullopt;
    }
}

std::optional<std::string> EncodeFromUtf8(const std::string& utf8, CFStringEncoding encoding)
{
    // Returned as it came, without validation.
    if (encoding == kCFStringEncodingUTF8)
        return utf8;
    // UTF-16 can be decoded above but not produced here, so it is refused like an unknown
    // encoding.
    if (encoding != kCFStringEncodingASCII && encoding != kCFStringEncodingISOLatin1 &&
        encoding != kCFStringEncodingMacRoman)
        return std::nullopt;
    std::string out;
    // Enough for the whole result, since each character takes at least one input byte and gives
    // one output byte.
    out.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();)
    {
        // Advances pos, which is why the loop header has no step; the input must be valid UTF-8.
        char32_t c = NextCodePoint(utf8, &pos);
        if (c < 0x80)
        {
            out.push_back(char(c));
        }
        else if (encoding == kCFStringEncodingISOLatin1 && c <= 0xFF)
        {
            out.push_back(char(c));
        }
        else if (encoding == kCFStringEncodingMacRoman)
        {
            // Reverse lookup by linear scan, with -1 for no match. U+20AC sits at index 91, so it
            // is written as 0x80 + 91 = 0xDB.
            int found = -1;
            for (int i = 0; i < 128 && found < 0; ++i)
                if (kMacRomanHigh[i] == c)
                    found = i;
            if (found < 0)
                return std::nullopt;
            out.push_back(char(0x80 + found));
        }
        else
        {
            // One character that does not fit discards the whole result; no substitute is written.
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace standin
