// PropertyListForeignBytesTest.cpp: lists as other writers lay them out, written here as XML
// text or built byte by byte, read with their exact values: integers past INT64_MAX (which
// CoreFoundation keeps apart from the negative number of the same bits), dates outside the
// 32-bit range of seconds, and keyed-archive UIDs. Needs nothing outside the repository.
#include "BinaryListBuilder.hpp"
#include "CfTestSupport.hpp"

#include <CoreFoundation/CFKeyedArchiverUID.h>

#include <gtest/gtest.h>

#include <string>

using cftest::Ref;

namespace
{

Ref Read(const std::string& bytes)
{
    Ref data = cftest::Data(bytes);
    return Ref(CFPropertyListCreateWithData(nullptr, data.as<CFDataRef>(), kCFPropertyListImmutable,
                                            nullptr, nullptr));
}

std::string XmlList(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body +
           "\n</plist>\n";
}

}  // namespace

TEST(PropertyListForeignBytesTest, IntegersKeepTheirSignAndUnsignedRange)
{
    using namespace cftest;
    struct Value
    {
        uint64_t bits;    // what a SInt64 read leaves behind
        bool fitsSInt64;  // false for the unsigned values above INT64_MAX
    };
    const Value values[] = {
        {uint64_t(-1), true},              // -1
        {UINT64_MAX, false},               // 2^64-1
        {uint64_t(INT64_MAX), true},       // 2^63-1
        {uint64_t(1) << 63, true},         // -2^63
        {uint64_t(1) << 63, false},        // 2^63
        {(uint64_t(1) << 63) + 1, false},  // 2^63+1
    };
    struct Form
    {
        const char* name;
        std::string bytes;
    };
    const Form forms[] = {
        {"binary, 8- and 16-byte integers",
         BinaryList(
             {Array({1, 2, 3, 4, 5, 6}), Int64(-1), UInt128(UINT64_MAX), Int64(INT64_MAX),
              Int64(INT64_MIN), UInt128(uint64_t(1) << 63), UInt128((uint64_t(1) << 63) + 1)},
             0)},
        {"XML", XmlList("<array><integer>-1</integer><integer>18446744073709551615</integer>"
                        "<integer>9223372036854775807</integer>"
                        "<integer>-9223372036854775808</integer>"
                        "<integer>9223372036854775808</integer>"
                        "<integer>9223372036854775809</integer></array>")},
    };
    for (const Form& form : forms)
    {
        SCOPED_TRACE(form.name);
        Ref list = Read(form.bytes);
        ASSERT_TRUE(list);
        ASSERT_EQ(CFGetTypeID(list.get()), CFArrayGetTypeID());
        auto array = list.as<CFArrayRef>();
        ASSERT_EQ(CFArrayGetCount(array), CFIndex(std::size(values)));
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i)
        {
            SCOPED_TRACE(i);
            int64_t value = 0;
            auto number = static_cast<CFNumberRef>(CFArrayGetValueAtIndex(array, i));
            ASSERT_EQ(CFGetTypeID(number), CFNumberGetTypeID());
            EXPECT_EQ(bool(CFNumberGetValue(number, kCFNumberSInt64Type, &value)),
                      values[i].fitsSInt64);
            EXPECT_EQ(uint64_t(value), values[i].bits);
        }
        // -2^63 and 2^63 share their low bits but are different numbers.
        EXPECT_FALSE(CFEqual(CFArrayGetValueAtIndex(array, 3), CFArrayGetValueAtIndex(array, 4)));
    }
}

TEST(PropertyListForeignBytesTest, DatesOutsideThe32BitRangeAreExact)
{
    struct Row
    {
        const char* xml;      // ISO 8601, UTC
        double absoluteTime;  // seconds since 2001-01-01 UTC
    };
    const Row rows[] = {
        {"2001-01-01T00:00:00Z", 0.0},
        {"1901-12-13T20:45:51Z", -3125790849.0},  // a second before the 32-bit Unix minimum
        {"2038-01-19T03:14:08Z", 1169176448.0},   // a second after the 32-bit Unix maximum
        {"1869-01-03T08:16:32Z", -4165314208.0},
        {"2199-08-20T01:10:11Z", 6268237811.0},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.xml);
        for (const std::string& bytes : {XmlList(std::string("<date>") + r.xml + "</date>"),
                                         cftest::BinaryList({cftest::Date(r.absoluteTime)}, 0)})
        {
            Ref date = Read(bytes);
            ASSERT_TRUE(date);
            ASSERT_EQ(CFGetTypeID(date.get()), CFDateGetTypeID());
            EXPECT_EQ(CFDateGetAbsoluteTime(date.as<CFDateRef>()), r.absoluteTime);
        }
    }
}

TEST(PropertyListForeignBytesTest, KeyedArchiveUidsBecomeUidObjects)
{
    using namespace cftest;
    Ref alone = Read(BinaryList({Uid(7)}, 0));
    ASSERT_TRUE(alone);
    ASSERT_EQ(CFGetTypeID(alone.get()), _CFKeyedArchiverUIDGetTypeID());
    EXPECT_EQ(_CFKeyedArchiverUIDGetValue(alone.as<CFKeyedArchiverUIDRef>()), 7u);

    // An archive's skeleton: {"$top": {"root": UID 1}}.
    Ref archive =
        Read(BinaryList({Dict(1, 2), Ascii("$top"), Dict(3, 4), Ascii("root"), Uid(1)}, 0));
    ASSERT_TRUE(archive);
    ASSERT_EQ(CFGetTypeID(archive.get()), CFDictionaryGetTypeID());
    auto top = static_cast<CFDictionaryRef>(
        CFDictionaryGetValue(archive.as<CFDictionaryRef>(), CFSTR("$top")));
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(CFGetTypeID(top), CFDictionaryGetTypeID());
    auto root = static_cast<CFKeyedArchiverUIDRef>(CFDictionaryGetValue(top, CFSTR("root")));
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(CFGetTypeID(root), _CFKeyedArchiverUIDGetTypeID());
    EXPECT_EQ(_CFKeyedArchiverUIDGetValue(root), 1u);
}
