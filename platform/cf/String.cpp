// String.cpp: CFString creation, conversion, comparison and CFSTR constants.
#include "String.hpp"

#include "Unicode.hpp"

#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

// Keeps text as immutable UTF-8 and answers CoreFoundation's questions about UTF-16 lengths,
// encodings and ordering from it. Incoming bytes are decoded or validated before an object is
// made, so the rest of the code can rely on valid UTF-8. The constructor computes the length and
// the ASCII flag from the stored member, since the parameter has been moved from; Utf8 must
// therefore stay declared ahead of both. Most strings are counted, while constant ones live in a
// process-wide table guarded by a mutex.
__CFString::__CFString(std::string utf8, bool immortal)
    : CFObject(kTypeID, immortal),
      Utf8(std::move(utf8)),
      Utf16Length(standin::Utf16Length(Utf8)),
      Ascii(standin::IsAscii(Utf8))
{
}

bool __CFString::Equals(const CFObject& other) const
{
    // Valid UTF-8 has one form per character sequence, so equal bytes mean equal characters.
    return Utf8 == static_cast<const __CFString&>(other).Utf8;
}

CFHashCode __CFString::Hash() const
{
    // Hashes the same bytes that Equals compares, so equal strings have equal hashes.
    return standin::HashBytes(Utf8.data(), Utf8.size());
}

namespace standin
{

CFStringRef MakeStringFromValidUtf8(std::string utf8)
{
    return new __CFString(std::move(utf8), false);
}

// Length is explicit, so the bytes need no terminator and may contain NULs.
CFStringRef MakeStringFromUtf8(const char* bytes, size_t length)
{
    if (!IsValidUtf8(bytes, length))
        return nullptr;
    return MakeStringFromValidUtf8(std::string(bytes, length));
}

// Dereferences without a check, so the string must not be NULL. The reference lives only as long
// as the string does.
const std::string& StringUtf8(CFStringRef string)
{
    return string->Utf8;
}

}  // namespace standin

namespace
{

// Simple case folding for ASCII and Latin-1 letters; other characters compare as they are.
char32_t FoldCase(char32_t c)
{
    // Upper and lower case lie 0x20 apart in both ranges: 'A' 0x41 becomes 0x61 and 0xC0 becomes
    // 0xE0. 0xD7 is the multiplication sign, whose counterpart 0xF7 is the division sign, so it is
    // left alone.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return c + 0x20;
    return c;
}

// The next UTF-16 code unit, so that ordering matches CoreFoundation's literal comparison.
struct Utf16Cursor
{
    // A reference, so the text must outlive the cursor.
    const std::string& text;
    size_t pos = 0;
    // Second half of a surrogate pair still to be returned. Zero can mean "none" because low
    // surrogates start at 0xDC00.
    char16_t pendingLow = 0;

    bool AtEnd() const { return pendingLow == 0 && pos >= text.size(); }
    // Call only while AtEnd() is false. One code point outside the BMP takes two calls, the second
    // of which does not move pos.
    char16_t Next(bool fold)
    {
        if (pendingLow != 0)
        {
            char16_t low = pendingLow;
            pendingLow = 0;
            return low;
        }
        char32_t c = standin::NextCodePoint(text, &pos);
        if (fold)
            c = FoldCase(c);
        if (c < 0x10000)
            return char16_t(c);
        // For U+1F600 the remainder is 0xF600, giving the high unit 0xD83D and the low unit
        // 0xDE00. Such characters thus sort below U+FF5E, although their code points are larger.
        c -= 0x10000;
        pendingLow = char16_t(0xDC00 + (c & 0x3FF));
        return char16_t(0xD800 + (c >> 10));
    }
};

CFIndex CheckedMultiply(CFIndex length, CFIndex factor)
{
    // Dividing the limit avoids overflow in the test itself, and the 1 held back leaves room for a
    // caller to add a terminator. The factor must be positive.
    if (length < 0 || length > (std::numeric_limits<CFIndex>::max() - 1) / factor)
        return kCFNotFound;
    return length * factor;
}

}  // namespace

extern "C"
{
    CFTypeID CFStringGetTypeID(void)
    {
        return __CFString::kTypeID;
    }

    CFStringRef CFStringCreateWithCString(CFAllocatorRef,
                                          const char* cStr,
                                          CFStringEncoding encoding)
    {
        if (cStr == nullptr)
            return nullptr;
        return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(cStr),
                                       CFIndex(std::strlen(cStr)), encoding, false);
    }

    CFStringRef CFStringCreateWithBytes(CFAllocatorRef,
                                        const UInt8* bytes,
                                        CFIndex numBytes,
                                        CFStringEncoding encoding,
                                        Boolean isExternalRepresentation)
    {
        // NULL bytes are accepted with a zero length and make an empty string; kEmpty then gives
        // the decoder a real address.
        if (numBytes < 0 || (bytes == nullptr && numBytes > 0))
            return nullptr;
        static const UInt8 kEmpty = 0;
        std::optional<std::string> utf8 =
            standin::DecodeToUtf8(bytes != nullptr ? bytes : &kEmpty, size_t(numBytes), encoding,
                                  isExternalRepresentation);
        if (!utf8)
            return nullptr;
        return standin::MakeStringFromValidUtf8(std::move(*utf8));
    }

    CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef theString)
    {
        // Strings are immutable, so the copy can be the string itself.
        return standin::CastTo<__CFString>(theString) != nullptr
                   ? static_cast<CFStringRef>(CFRetain(theString))
                   : nullptr;
    }

    // Counts UTF-16 units, not bytes or characters: "é" is two bytes but length 1, while an emoji
    // such as U+1F600 is four bytes and length 2.
    CFIndex CFStringGetLength(CFStringRef theString)
    {
        const auto* string = standin::CastTo<__CFString>(theString);
        return string != nullptr ? string->Utf16Length : 0;
    }

    CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding)
    {
        switch (encoding)
        {
            case kCFStringEncodingUTF8:
                // Three bytes per unit is the worst case: a BMP character needs at most three, and
                // a surrogate pair needs four for its two units. No terminator is included, so 5
                // units give 15.
                return CheckedMultiply(length, 3);
            case kCFStringEncodingUTF16:
            case kCFStringEncodingUTF16BE:
            case kCFStringEncodingUTF16LE:
                return CheckedMultiply(length, 2);
            case kCFStringEncodingASCII:
            case kCFStringEncodingISOLatin1:
            case kCFStringEncodingMacRoman:
                return length < 0 ? CFIndex(kCFNotFound) : length;
            default:
                return kCFNotFound;
        }
    }

    Boolean CFStringGetCString(CFStringRef theString,
                               char* buffer,
                               CFIndex bufferSize,
                               CFStringEncoding encoding)
    {
        const auto* string = standin::CastTo<__CFString>(theString);
        if (string == nullptr || buffer == nullptr || bufferSize <= 0)
            return false;
        // Encoding gives no result when the text cannot be expressed in the requested encoding,
        // and the buffer is then left untouched.
        std::optional<std::string> bytes = standin::EncodeFromUtf8(string->Utf8, encoding);
        // Equality fails too, because the NUL needs a byte: 5 encoded bytes require a buffer of 6.
        if (!bytes || CFIndex(bytes->size()) >= bufferSize)
            return false;
        std::memcpy(buffer, bytes->data(), bytes->size());
        buffer[bytes->size()] = '\0';
        return true;
    }

    const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding)
    {
        const auto* string = standin::CastTo<__CFString>(theString);
        if (string == nullptr)
            return nullptr;
        // std::string keeps a NUL after its bytes, so the stored text is a C string as it is.
        bool sameBytes = encoding == kCFStringEncodingUTF8 ||
                         (string->Ascii && (encoding == kCFStringEncodingASCII ||
                                            encoding == kCFStringEncodingMacRoman ||
                                            encoding == kCFStringEncodingISOLatin1));
        // The pointer refers to the string's own storage and must not outlive it. NULL means that
        // the bytes would need converting, so callers should fall back to CFStringGetCString.
        return sameBytes ? string->Utf8.c_str() : nullptr;
    }

    CFComparisonResult CFStringCompare(CFStringRef theString1,
                                       CFStringRef theString2,
                                       CFStringCompareFlags compareOptions)
    {
        // A NULL or non-string argument compares as empty text. The static lifetime suits the
        // cursors, which keep references.
        static const std::string kEmpty;
        const auto* a = standin::CastTo<__CFString>(theString1);
        const auto* b = standin::CastTo<__CFString>(theString2);
        Utf16Cursor left{a != nullptr ? a->Utf8 : kEmpty};
        Utf16Cursor right{b != nullptr ? b->Utf8 : kEmpty};
        bool fold = (compareOptions & kCFCompareCaseInsensitive) != 0;
        while (!left.AtEnd() && !right.AtEnd())
        {
            // Both sides advance by one unit per round, so a surrogate half may be compared with a
            // whole BMP character.
            char16_t l = left.Next(fold);
            char16_t r = right.Next(fold);
            if (l != r)
                return l < r ? kCFCompareLessThan : kCFCompareGreaterThan;
        }
        // One side has run out without a difference, so a proper prefix sorts first: "ab" is less
        // than "abc".
        if (left.AtEnd() && right.AtEnd())
            return kCFCompareEqualTo;
        return left.AtEnd() ? kCFCompareLessThan : kCFCompareGreaterThan;
    }

    CFIndex CFStringGetMaximumSizeOfFileSystemRepresentation(CFStringRef string)
    {
        const auto* s = standin::CastTo<__CFString>(string);
        if (s == nullptr)
            return kCFNotFound;
        // 3 bytes per unit when the fastest encoding is 8-bit, 9 when it is Unicode
        // (room for decomposition on macOS); plus the NUL.
        CFIndex perUnit = CheckedMultiply(s->Utf16Length, s->Ascii ? 3 : 9);
        return perUnit == kCFNotFound || perUnit == std::numeric_limits<CFIndex>::max()
                   ? CFIndex(kCFNotFound)
                   : perUnit + 1;
    }

    Boolean CFStringGetFileSystemRepresentation(CFStringRef string, char* buffer, CFIndex maxBufLen)
    {
        const auto* s = standin::CastTo<__CFString>(string);
        // Each UTF-16 unit takes at least one UTF-8 byte, so a buffer shorter than the unit count
        // can be refused before the exact byte test below.
        if (s == nullptr || buffer == nullptr || maxBufLen < s->Utf16Length)
            return false;
        // No decomposition off macOS: the UTF-8 bytes as stored, then a NUL.
        const std::string& bytes = s->Utf8;
        if (CFIndex(bytes.size()) + 1 > maxBufLen)
            return false;
        // A NUL followed by anything but NULs would cut the path short: refuse it.
        size_t firstNul = bytes.find('\0');
        // "a" followed only by NULs passes, since a C reader still sees the whole name; "a", NUL,
        // "b" is refused.
        if (firstNul != std::string::npos &&
            bytes.find_first_not_of('\0', firstNul) != std::string::npos)
            return false;
        std::memcpy(buffer, bytes.data(), bytes.size());
        buffer[bytes.size()] = '\0';
        return true;
    }

    CFStringRef __CFStringMakeConstantString(const char* cStr)
    {
        if (cStr == nullptr)
            return nullptr;
        // Uniqued and immortal; the table is never destroyed, so CFSTR works during exit too.
        static std::mutex* mutex = new std::mutex;
        static auto* table = new std::unordered_map<std::string, const __CFString*>;
        std::string text(cStr);
        // Held from lookup to insertion, so two threads asking for the same text get the same
        // object.
        std::lock_guard<std::mutex> lock(*mutex);
        auto found = table->find(text);
        if (found != table->end())
            return found->second;
        if (!standin::IsValidUtf8(text.data(), text.size()))
            return nullptr;
        // The constructor copies the text here, and only the next line moves it into the table as
        // the key; swapping the two would store an emptied string.
        const auto* string = new __CFString(text, true);
        table->emplace(std::move(text), string);
        return string;
    }

}  // extern "C"
