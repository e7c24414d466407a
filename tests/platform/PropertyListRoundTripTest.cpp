// PropertyListRoundTripTest.cpp: lists written as XML and as binary read back equal, with
// every value type; what cannot be written is refused with an error.
#include "CfTestSupport.hpp"

#include <CoreFoundation/CFKeyedArchiverUID.h>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using cftest::Ref;

namespace
{

// A dictionary with one of each value type, nested containers included.
Ref SampleDictionary(double dateTime)
{
    Ref dictionary = cftest::MutableDictionary();
    auto dict = dictionary.as<CFMutableDictionaryRef>();
    CFDictionarySetValue(dict, CFSTR("string"),
                         cftest::String("h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80").get());
    CFDictionarySetValue(dict, CFSTR(""), CFSTR("empty key"));
    CFDictionarySetValue(dict, CFSTR("negative"), cftest::Int(-42).get());
    CFDictionarySetValue(dict, CFSTR("largest"), cftest::Int(INT64_MAX).get());
    CFDictionarySetValue(dict, CFSTR("smallest"), cftest::Int(INT64_MIN).get());
    CFDictionarySetValue(dict, CFSTR("real"), cftest::Double(0.1).get());
    CFDictionarySetValue(dict, CFSTR("tiny"), cftest::Double(-1e-300).get());
    CFDictionarySetValue(dict, CFSTR("yes"), kCFBooleanTrue);
    CFDictionarySetValue(dict, CFSTR("no"), kCFBooleanFalse);
    CFDictionarySetValue(dict, CFSTR("data"), cftest::Data(std::string("\0\x01\xFF<>&", 6)).get());
    CFDictionarySetValue(dict, CFSTR("date"), Ref(CFDateCreate(nullptr, dateTime)).get());
    CFDictionarySetValue(dict, CFSTR("uid"), Ref(_CFKeyedArchiverUIDCreate(nullptr, 3)).get());
    Ref nested = cftest::MutableArray();
    CFArrayAppendValue(nested.as<CFMutableArrayRef>(), cftest::MutableDictionary().get());
    CFArrayAppendValue(nested.as<CFMutableArrayRef>(), cftest::MutableArray().get());
    CFArrayAppendValue(nested.as<CFMutableArrayRef>(), CFSTR("<&>"));
    CFDictionarySetValue(dict, CFSTR("nested"), nested.get());
    return dictionary;
}

Ref Write(CFTypeRef list, CFPropertyListFormat format)
{
    return Ref(CFPropertyListCreateData(nullptr, list, format, 0, nullptr));
}

Ref ReadBack(const Ref& data, CFPropertyListFormat* format, CFOptionFlags options = 0)
{
    return Ref(
        CFPropertyListCreateWithData(nullptr, data.as<CFDataRef>(), options, format, nullptr));
}

std::string Bytes(const Ref& data)
{
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data.as<CFDataRef>())),
                       size_t(CFDataGetLength(data.as<CFDataRef>())));
}

}  // namespace

TEST(PropertyListRoundTripTest, DictionaryReadsBackEqualFromXmlAndBinary)
{
    struct Row
    {
        CFPropertyListFormat format;
        const char* prefix;
        double dateTime;  // XML keeps whole seconds only
    };
    const Row rows[] = {
        {kCFPropertyListXMLFormat_v1_0, "<?xml", -4165314208.0},
        {kCFPropertyListBinaryFormat_v1_0, "bplist00", -4165314208.25},
        {kCFPropertyListBinaryFormat_v1_0, "bplist00", 6268237811.5},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.prefix);
        Ref original = SampleDictionary(r.dateTime);
        Ref data = Write(original.get(), r.format);
        ASSERT_TRUE(data);
        EXPECT_EQ(Bytes(data).rfind(r.prefix, 0), 0u);
        CFPropertyListFormat format = 0;
        Ref back = ReadBack(data, &format);
        ASSERT_TRUE(back);
        EXPECT_EQ(format, r.format);
        EXPECT_TRUE(CFEqual(back.get(), original.get()));
        EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(
                      CFDictionaryGetValue(back.as<CFDictionaryRef>(), CFSTR("date")))),
                  r.dateTime);
    }
}

TEST(PropertyListRoundTripTest, UnsignedIntegersSurviveBothForms)
{
    Ref data =
        cftest::ReadFile(QUENDREL_SHARED_DIR "/corpus/plist/bin_libplist_signedunsigned.bplist");
    Ref original = ReadBack(data, nullptr);
    ASSERT_TRUE(original);
    for (CFPropertyListFormat format :
         {kCFPropertyListXMLFormat_v1_0, kCFPropertyListBinaryFormat_v1_0})
    {
        SCOPED_TRACE(format);
        Ref written = Write(original.get(), format);
        Ref back = ReadBack(written, nullptr);
        ASSERT_TRUE(back);
        EXPECT_TRUE(CFEqual(back.get(), original.get()));
        if (format == kCFPropertyListXMLFormat_v1_0)
        {
            EXPECT_NE(Bytes(written).find("<integer>18446744073709551615</integer>"),
                      std::string::npos);
        }
    }
}

TEST(PropertyListRoundTripTest, EqualListsWriteEqualBytes)
{
    Ref a = cftest::MutableDictionary();
    Ref b = cftest::MutableDictionary();
    const char* keys[] = {"zeta", "alpha", "mid", "beta", "omega"};
    for (int i = 0; i < 5; ++i)
    {
        CFDictionarySetValue(a.as<CFMutableDictionaryRef>(), cftest::String(keys[i]).get(),
                             cftest::Int(i).get());
        CFDictionarySetValue(b.as<CFMutableDictionaryRef>(), cftest::String(keys[4 - i]).get(),
                             cftest::Int(4 - i).get());
    }
    for (CFPropertyListFormat format :
         {kCFPropertyListXMLFormat_v1_0, kCFPropertyListBinaryFormat_v1_0})
        EXPECT_EQ(Bytes(Write(a.get(), format)), Bytes(Write(b.get(), format)));
}

TEST(PropertyListRoundTripTest, UnwritableListsAreRefused)
{
    const CFUUIDBytes bytes = {};
    Ref uuid(CFUUIDCreateFromUUIDBytes(nullptr, bytes));
    Ref withUuid = cftest::MutableDictionary();
    CFDictionarySetValue(withUuid.as<CFMutableDictionaryRef>(), CFSTR("id"), uuid.get());
    Ref numberKey = cftest::MutableDictionary();
    CFDictionarySetValue(numberKey.as<CFMutableDictionaryRef>(), cftest::Int(1).get(),
                         CFSTR("one"));
    Ref nulString(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>("a\0b"), 3,
                                          kCFStringEncodingUTF8, false));
    Ref selfish(CFArrayCreateMutable(nullptr, 0, nullptr));
    CFArrayAppendValue(selfish.as<CFMutableArrayRef>(), selfish.get());
    Ref plain = cftest::MutableArray();

    struct Row
    {
        const char* name;
        CFTypeRef list;
        CFPropertyListFormat format;
    };
    const Row rows[] = {
        {"a UUID value", withUuid.get(), kCFPropertyListBinaryFormat_v1_0},
        {"a number as key", numberKey.get(), kCFPropertyListXMLFormat_v1_0},
        {"a string with a NUL", nulString.get(), kCFPropertyListXMLFormat_v1_0},
        {"an array holding itself", selfish.get(), kCFPropertyListBinaryFormat_v1_0},
        {"OpenStep output", plain.get(), kCFPropertyListOpenStepFormat},
        {"nothing", nullptr, kCFPropertyListXMLFormat_v1_0},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        CFErrorRef error = nullptr;
        Ref data(CFPropertyListCreateData(nullptr, r.list, r.format, 0, &error));
        Ref errorRef(error);
        EXPECT_FALSE(data);
        ASSERT_TRUE(errorRef);
        EXPECT_EQ(CFErrorGetCode(error), kCFPropertyListWriteStreamError);
    }
}

TEST(PropertyListRoundTripTest, MutabilityOptionDecidesWhetherContainersChange)
{
    Ref data = Write(SampleDictionary(0).get(), kCFPropertyListBinaryFormat_v1_0);
    for (CFOptionFlags options : {kCFPropertyListImmutable, kCFPropertyListMutableContainers})
    {
        Ref list = ReadBack(data, nullptr, options);
        ASSERT_TRUE(list);
        CFIndex before = CFDictionaryGetCount(list.as<CFDictionaryRef>());
        CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(list.as<CFDictionaryRef>()),
                             CFSTR("added"), kCFBooleanTrue);
        EXPECT_EQ(CFDictionaryGetCount(list.as<CFDictionaryRef>()),
                  before + (options == kCFPropertyListImmutable ? 0 : 1));
    }
}

TEST(PropertyListRoundTripTest, NanAndInfiniteValuesReadBackEqualFromBinary)
{
    // A binary list may carry any double; a copy must still equal the original.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Ref dictionary = cftest::MutableDictionary();
    auto dict = dictionary.as<CFMutableDictionaryRef>();
    CFDictionarySetValue(dict, CFSTR("nan date"), Ref(CFDateCreate(nullptr, nan)).get());
    CFDictionarySetValue(dict, CFSTR("huge date"), Ref(CFDateCreate(nullptr, 1e300)).get());
    CFDictionarySetValue(dict, CFSTR("nan"), cftest::Double(nan).get());
    CFDictionarySetValue(dict, CFSTR("-inf"), cftest::Double(-inf).get());
    Ref back = ReadBack(Write(dictionary.get(), kCFPropertyListBinaryFormat_v1_0), nullptr);
    ASSERT_TRUE(back);
    EXPECT_TRUE(CFEqual(back.get(), dictionary.get()));
}
