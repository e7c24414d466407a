// CfStringTest.cpp: string creation and validation, UTF-16 lengths, C-string conversion and the
// file-system representation rules.
#include "CfTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using cftest::Ref;

TEST(CfStringTest, InvalidBytesForTheEncodingGiveNull)
{
    struct Row
    {
        std::string bytes;
        CFStringEncoding encoding;
        bool valid;
        // Counts UTF-16 units, not bytes or characters, and is compared only for rows that are
        // valid.
        CFIndex utf16Length;
    };
    // The same bytes can be valid in one encoding and not in another: 0xE9 lies outside ASCII but
    // is é in Latin-1. U+1F600 takes four bytes in UTF-8 and two units in UTF-16, hence the length
    // of 2.
    const Row rows[] = {
        {"plain", kCFStringEncodingUTF8, true, 5},
        {"\xC3\xA9", kCFStringEncodingUTF8, true, 1},           // é
        {"\xE2\x82\xAC", kCFStringEncodingUTF8, true, 1},       // €
        {"\xF0\x9F\x98\x80", kCFStringEncodingUTF8, true, 2},   // outside the BMP: a surrogate pair
        {"\xC3\x28", kCFStringEncodingUTF8, false, 0},          // bad continuation
        {"\xC0\xAF", kCFStringEncodingUTF8, false, 0},          // overlong
        {"\xE0\x80\xAF", kCFStringEncodingUTF8, false, 0},      // overlong
        {"\xED\xA0\x80", kCFStringEncodingUTF8, false, 0},      // a surrogate
        {"\xF4\x90\x80\x80", kCFStringEncodingUTF8, false, 0},  // above U+10FFFF
        {"\xE2\x82", kCFStringEncodingUTF8, false, 0},          // truncated
        {"\xFF", kCFStringEncodingUTF8, false, 0},
        {"caf\xE9", kCFStringEncodingASCII, false, 0},
        {"caf\xE9", kCFStringEncodingISOLatin1, true, 4},
        {"caf\x8E", kCFStringEncodingMacRoman, true, 4},
    };
    for (const Row& r : rows)
    {
        // Prints the bytes escaped, since several rows are not valid text and would garble the
        // failure message.
        SCOPED_TRACE(::testing::PrintToString(r.bytes));
        Ref string(CFStringCreateWithCString(nullptr, r.bytes.c_str(), r.encoding));
        EXPECT_EQ(bool(string), r.valid);
        if (string)
        {
            EXPECT_EQ(CFStringGetLength(string.as<CFStringRef>()), r.utf16Length);
        }
    }
    // Latin-1 é and Mac Roman 0x8E are the same character.
    Ref latin(CFStringCreateWithCString(nullptr, "caf\xE9", kCFStringEncodingISOLatin1));
    Ref roman(CFStringCreateWithCString(nullptr, "caf\x8E", kCFStringEncodingMacRoman));
    // Equality goes by characters, so the encoding a string was created from makes no difference.
    EXPECT_TRUE(CFEqual(latin.get(), roman.get()));
    EXPECT_EQ(cftest::Utf8(latin.as<CFStringRef>()), "caf\xC3\xA9");
}

TEST(CfStringTest, CreateWithBytesKeepsNulsAndDecodesUtf16)
{
    // The length of 3 is passed explicitly, so the NUL counts as an ordinary character. The
    // C-string function below has only the terminator to go by.
    Ref withNul(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>("a\0b"), 3,
                                        kCFStringEncodingUTF8, false));
    EXPECT_EQ(CFStringGetLength(withNul.as<CFStringRef>()), 3);
    Ref cString(CFStringCreateWithCString(nullptr, "a\0b", kCFStringEncodingUTF8));
    EXPECT_EQ(CFStringGetLength(cString.as<CFStringRef>()), 1);  // stops at the NUL

    // Begins with the byte order mark FE FF, which marks big-endian and does not appear in the
    // result. The final argument of the call allows for such a mark. The units D83D and DE00 then
    // combine into U+1F600.
    const UInt8 utf16be[] = {0xFE, 0xFF, 0x00, 'h', 0xD8, 0x3D, 0xDE, 0x00};
    Ref decoded(
        CFStringCreateWithBytes(nullptr, utf16be, sizeof utf16be, kCFStringEncodingUTF16, true));
    EXPECT_EQ(cftest::Utf8(decoded.as<CFStringRef>()), "h\xF0\x9F\x98\x80");
    // Read as little-endian this is D83D, the first half of a surrogate pair with no second half,
    // so no string can be made.
    const UInt8 loneSurrogate[] = {0x3D, 0xD8};
    EXPECT_EQ(CFStringCreateWithBytes(nullptr, loneSurrogate, 2, kCFStringEncodingUTF16LE, false),
              nullptr);
}

TEST(CfStringTest, GetCStringNeedsRoomForTheNul)
{
    Ref string = cftest::String("h\xC3\xA9llo");  // 6 bytes in UTF-8
    auto s = string.as<CFStringRef>();
    char buffer[16];
    // Six bytes hold the text but not its NUL, and the conversion fails rather than cutting the
    // string. Seven is the smallest size that works.
    EXPECT_FALSE(CFStringGetCString(s, buffer, 6, kCFStringEncodingUTF8));
    ASSERT_TRUE(CFStringGetCString(s, buffer, 7, kCFStringEncodingUTF8));
    EXPECT_STREQ(buffer, "h\xC3\xA9llo");
    // The buffer is large enough here, so the refusal comes from é having no ASCII form. Mac Roman
    // has one, in a single byte.
    EXPECT_FALSE(CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingASCII));
    ASSERT_TRUE(CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingMacRoman));
    EXPECT_STREQ(buffer, "h\x8Ello");
    EXPECT_FALSE(CFStringGetCString(s, buffer, 0, kCFStringEncodingUTF8));

    // UTF-8 needs at most three bytes for each UTF-16 unit, because a four-byte character takes up
    // two units. The result leaves out the NUL, so a caller adds one byte for it.
    EXPECT_EQ(CFStringGetMaximumSizeForEncoding(5, kCFStringEncodingUTF8), 15);
    EXPECT_EQ(CFStringGetMaximumSizeForEncoding(5, kCFStringEncodingASCII), 5);
    EXPECT_NE(CFStringGetCStringPtr(s, kCFStringEncodingUTF8), nullptr);
    // The é cannot be shown as ASCII, so there is no pointer to give.
    EXPECT_EQ(CFStringGetCStringPtr(s, kCFStringEncodingASCII), nullptr);
}

TEST(CfStringTest, FileSystemRepresentationSizesAndLimits)
{
    struct Row
    {
        std::string text;
        CFIndex maximumSize;     // 3L+1 for ASCII, 9L+1 otherwise
        CFIndex smallestBuffer;  // bytes + 1, and never below L
    };
    // L is the length in UTF-16 units. For "abc" the maximum is 3 * 3 + 1 = 10 and the smallest
    // buffer 3 + 1 = 4. Two euro signs give 9 * 2 + 1 = 19, although their six bytes and a NUL fit
    // in 7.
    const Row rows[] = {
        {"", 1, 1},
        {"abc", 10, 4},
        {"/Applications/Quendrel.app", 3 * 26 + 1, 27},
        {"\xC3\xA9", 10, 3},                  // L = 1, 2 bytes
        {"a\xF0\x9F\x98\x80", 28, 6},         // L = 3, 5 bytes
        {"\xE2\x82\xAC\xE2\x82\xAC", 19, 7},  // L = 2, 6 bytes
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.text);
        Ref string = cftest::String(r.text);
        auto s = string.as<CFStringRef>();
        EXPECT_EQ(CFStringGetMaximumSizeOfFileSystemRepresentation(s), r.maximumSize);
        // Filled with 'x' so that a missing NUL shows up as extra characters in the comparison
        // below.
        std::vector<char> buffer(size_t(r.maximumSize), 'x');
        // Tries one byte too few and then the exact size, which pins the limit from both sides.
        // For the empty string that means sizes 0 and 1.
        EXPECT_FALSE(CFStringGetFileSystemRepresentation(s, buffer.data(), r.smallestBuffer - 1));
        ASSERT_TRUE(CFStringGetFileSystemRepresentation(s, buffer.data(), r.smallestBuffer));
        EXPECT_EQ(std::string(buffer.data()), r.text);
    }
}

TEST(CfStringTest, FileSystemRepresentationRefusesAnEmbeddedNul)
{
    char buffer[32];
    Ref inside(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>("ab\0cd"), 5,
                                       kCFStringEncodingUTF8, false));
    // The buffer has ample room, so only the NUL can cause the refusal. As a C path the text would
    // silently shrink to "ab".
    EXPECT_FALSE(
        CFStringGetFileSystemRepresentation(inside.as<CFStringRef>(), buffer, sizeof buffer));
    // NULs that have nothing after them lose no part of the path, so they are accepted and merely
    // end it.
    Ref trailing(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>("ab\0\0"), 4,
                                         kCFStringEncodingUTF8, false));
    ASSERT_TRUE(
        CFStringGetFileSystemRepresentation(trailing.as<CFStringRef>(), buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "ab");
}

TEST(CfStringTest, CompareOrdersByCharactersAndCanIgnoreCase)
{
    struct Row
    {
        const char* a;
        const char* b;
        CFStringCompareFlags flags;
        CFComparisonResult expected;
    };
    // Without flags the numeric value of the units decides, so "ABC" comes before "abc", and a
    // string comes after its own prefix. In the last row FF21 is greater than the surrogate D83D,
    // although U+FF21 is the smaller code point.
    const Row rows[] = {
        {"abc", "abc", 0, kCFCompareEqualTo},
        {"abc", "abd", 0, kCFCompareLessThan},
        {"abcd", "abc", 0, kCFCompareGreaterThan},
        {"ABC", "abc", 0, kCFCompareLessThan},
        {"ABC", "abc", kCFCompareCaseInsensitive, kCFCompareEqualTo},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", kCFCompareCaseInsensitive, kCFCompareEqualTo},
        // UTF-16 order: U+FF21 sorts after the surrogates of U+1F600.
        {"\xEF\xBC\xA1", "\xF0\x9F\x98\x80", 0, kCFCompareGreaterThan},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(std::string(r.a) + " vs " + r.b);
        Ref a = cftest::String(r.a);
        Ref b = cftest::String(r.b);
        EXPECT_EQ(CFStringCompare(a.as<CFStringRef>(), b.as<CFStringRef>(), r.flags), r.expected);
    }
}
