// CfFormatTest.cpp: CFStringCreateWithFormat: printf's directives, CF's own (%@, %S, %C, %D, %U,
// %O), positional arguments, the system encoding of %s, and what CFCopyDescription gives %@ for
// objects without a formatting description.
#include "CfTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdarg>
#include <regex>
#include <string>

using cftest::Ref;

namespace
{

Ref Format(CFStringRef format, ...) CF_FORMAT_FUNCTION(1, 2);
Ref Format(CFStringRef format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    Ref made(CFStringCreateWithFormatAndArguments(nullptr, nullptr, format, arguments));
    va_end(arguments);
    return made;
}

std::string Text(const Ref& string)
{
    return string ? cftest::Utf8(string.as<CFStringRef>()) : std::string("<NULL>");
}

TEST(CfFormatTest, DirectivesExpandAsCfDoes)
{
    Ref number = cftest::Int(42);
    Ref fraction = cftest::Double(2.5);
    Ref huge = cftest::Double(1.0 / 0.0);
    const UniChar hi[] = {'H', 'i', 0};
    const UniChar face[] = {0xD83D, 0xDE00, '!', 0};  // outside the BMP, then '!'
    // Formats clang's check refuses but CF reads: the narrowing length modifiers applied to an
    // int, the old capital conversions, a precision on %@ and %S.
    CFStringRef narrowing = CFSTR("%hhd %hd");
    CFStringRef capitals = CFSTR("%D %U %O");
    CFStringRef cutObject = CFSTR("[%5@|%-5@|%.2@]");
    CFStringRef cutUnichars = CFSTR("%.1S");
    struct Row
    {
        const char* expected;
        Ref made;
    };
    const Row rows[] = {
        {"42|   42|42   |00042|+42",
         Ref(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%d|%5d|%-5d|%05d|%+d"), 42, 42, 42,
                                      42, 42))},
        {"-7 4294967289 ff FF 17 0x1f",
         Format(CFSTR("%i %u %x %X %o %#x"), -7, -7, 255, 255, 15, 31)},
        {"1234567890123 -9 18446744073709551615 5000000000",
         Format(CFSTR("%lld %ld %zu %qd"), 1234567890123LL, -9L, SIZE_MAX, 5000000000LL)},
        {"44 4464", Format(narrowing, 300, 70000)},
        {"-7 4294967289 17", Format(capitals, -7, -7, 15)},
        {"3.142 1.500000e+00 0.0001 |      2.50| 2.25",
         Format(CFSTR("%.3f %e %g |%10.2f| %Lg"), 3.14159, 1.5, 0.0001, 2.5, 2.25L)},
        {"   7|7   |3.14", Format(CFSTR("%*d|%*d|%.*f"), 4, 7, -4, 7, 2, 3.14159)},
        {"A \u00E9 \u00E9", Format(CFSTR("%c %C %lc"), 'A', 0x00E9, 0x00E9)},
        {"plain|ab|(null)|   x",
         Format(CFSTR("%s|%.2s|%s|%4s"), "plain", "abc", static_cast<const char*>(nullptr), "x")},
        // %s reads the system encoding (MacRoman), not UTF-8: é's two bytes are two characters.
        {"\u221A\u00A9", Format(CFSTR("%s"), "\xC3\xA9")},
        {"Hi \U0001F600!", Format(CFSTR("%S %S"), hi, face)},
        {"H", Format(cutUnichars, hi)},
        {"Hi", Format(CFSTR("%ls"), hi)},  // as %S
        {"text 42 2.5 +infinity true false (null)",
         Format(CFSTR("%@ %@ %@ %@ %@ %@ %@"), CFSTR("text"), number.get(), fraction.get(),
                huge.get(), kCFBooleanTrue, kCFBooleanFalse, static_cast<CFTypeRef>(nullptr))},
        {"[  abc|abc  |h\u00E9]",
         Format(cutObject, CFSTR("abc"), CFSTR("abc"), CFSTR("h\u00E9llo"))},
        {"b a 2", Format(CFSTR("%2$@ %1$@ %3$d"), CFSTR("a"), CFSTR("b"), 2)},
        {"   9", Format(CFSTR("%1$*2$d"), 9, 4)},
        {"100% done, caf\u00E9 0x0", Format(CFSTR("100%% done, caf\u00E9 %p"), nullptr)},
        {"before after", Format(CFSTR("before%n after"), static_cast<int*>(nullptr))},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Text(r.made), r.expected);
}

TEST(CfFormatTest, UnusableFormatsGiveNull)
{
    // Mixing positional and sequential arguments, or leaving an argument's position out (the
    // places of the later ones in the list are then unknown), has no answer; neither has a
    // format that is not a string.
    CFStringRef mixed = CFSTR("%1$d %d");
    CFStringRef gap = CFSTR("%2$d");
    EXPECT_FALSE(Format(mixed, 1, 2));
    EXPECT_FALSE(Format(gap, 1, 2));
    Ref number = cftest::Int(1);
    EXPECT_FALSE(
        Ref(CFStringCreateWithFormat(nullptr, nullptr, static_cast<CFStringRef>(number.get()), 1)));
    // A directive CF does not know stays as text and takes no argument.
    CFStringRef unknown = CFSTR("%k %d");
    EXPECT_EQ(Text(Format(unknown, 5)), "%k 5");
    CFStringRef trailing = CFSTR("50%");
    EXPECT_EQ(Text(Format(trailing, 0)), "50%");
}

TEST(CfFormatTest, ObjectsWithoutFormattingDescriptionsUseTheirDescription)
{
    Ref data = cftest::Data("\x01\xAB");
    Ref array = cftest::MutableArray();
    CFArrayAppendValue(array.as<CFMutableArrayRef>(), CFSTR("a"));
    struct Row
    {
        CFTypeRef object;
        std::string pattern;
    };
    const Row rows[] = {
        {data.get(),
         "<CFData 0x[0-9a-f]+ \\[0x[0-9a-f]+\\]>"
         "\\{length = 2, capacity = 2, bytes = 0x01ab\\}"},
        {array.get(),
         "<CFArray 0x[0-9a-f]+ \\[0x[0-9a-f]+\\]>\\{count = 1, values = \\(\n"
         "\t0 : <CFString 0x[0-9a-f]+ \\[0x[0-9a-f]+\\]>\\{contents = \"a\"\\}\n\\)\\}"},
    };
    for (const Row& r : rows)
    {
        std::string formatted = Text(Format(CFSTR("%@"), r.object));
        EXPECT_TRUE(std::regex_match(formatted, std::regex(r.pattern))) << formatted;
        // The same text as CFCopyDescription, which %@ falls back to.
        Ref description(CFCopyDescription(r.object));
        EXPECT_EQ(Text(description), formatted);
    }
    Ref number = cftest::Int(-3);
    std::string described = Text(Ref(CFCopyDescription(number.get())));
    EXPECT_TRUE(
        std::regex_match(described, std::regex("<CFNumber 0x[0-9a-f]+ \\[0x[0-9a-f]+\\]>"
                                               "\\{value = -3, type = kCFNumberSInt64Type\\}")))
        << described;
    EXPECT_EQ(CFCopyDescription(nullptr), nullptr);
}

TEST(CfFormatTest, FormattingBorrowsItsObjects)
{
    Ref string = cftest::String("kept");
    CFIndex before = CFGetRetainCount(string.get());
    Ref made = Format(CFSTR("%@"), string.get());
    EXPECT_EQ(Text(made), "kept");
    EXPECT_EQ(CFGetRetainCount(string.get()), before);
    EXPECT_EQ(CFGetRetainCount(made.get()), 1);
}

}  // namespace
