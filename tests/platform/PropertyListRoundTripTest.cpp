// PropertyListRoundTripTest.cpp: lists written as XML and as binary read back equal, with
// every value type; what cannot be written is refused with an error.
#include "BinaryListBuilder.hpp"
#include "CfTestSupport.hpp"
#include "SharedCorpus.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using cftest::Ref;

namespace
{

// The error argument is null, so a failed write shows only as an empty Ref, which callers test
// before they use the bytes.
Ref Write(CFTypeRef list, CFPropertyListFormat format)
{
    return Ref(CFPropertyListCreateData(nullptr, list, format, 0, nullptr));
}

// A caller that does not care which form was detected passes a null format. The default options of
// 0 ask for immutable containers.
Ref ReadBack(const Ref& data, CFPropertyListFormat* format, CFOptionFlags options = 0)
{
    return Ref(
        CFPropertyListCreateWithData(nullptr, data.as<CFDataRef>(), options, format, nullptr));
}

std::string Bytes(const Ref& data)
{
    // The length is passed explicitly because binary lists contain zero bytes, and a C-string
    // constructor would stop at the first one.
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
    // Negative times lie before the 2001 reference date, here by about 132 years. The fractions
    // .25 and .5 are exact in a double, so the checks below can demand equality without a
    // tolerance.
    const Row rows[] = {
        {kCFPropertyListXMLFormat_v1_0, "<?xml", -4165314208.0},
        {kCFPropertyListBinaryFormat_v1_0, "bplist00", -4165314208.25},
        {kCFPropertyListBinaryFormat_v1_0, "bplist00", 6268237811.5},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.prefix);
        Ref original = cftest::EveryTypeDictionary(r.dateTime);
        Ref data = Write(original.get(), r.format);
        ASSERT_TRUE(data);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test: 0 on a match, npos otherwise.
        EXPECT_EQ(Bytes(data).rfind(r.prefix, 0), 0u);
        // Zero is none of the format constants, so the later match shows that the reader filled it
        // in.
        CFPropertyListFormat format = 0;
        Ref back = ReadBack(data, &format);
        ASSERT_TRUE(back);
        EXPECT_EQ(format, r.format);
        EXPECT_TRUE(CFEqual(back.get(), original.get()));
        // Compares the date with the row's own number, which pins the exact seconds as well as the
        // equality of the two dictionaries.
        EXPECT_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(
                      CFDictionaryGetValue(back.as<CFDictionaryRef>(), CFSTR("date")))),
                  r.dateTime);
    }
}

namespace
{

// A list read from elsewhere holding unsigned values is written back in both forms and reads
// back equal: the XML form spells 2^64-1 out, the binary form keeps it in 16 bytes.
void ExpectUnsignedSurviveBothForms(const Ref& original)
{
    // A fatal assertion leaves only this helper, which is also why the helper must return void.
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
            // The text must be the full unsigned decimal. The same 64 bits taken as signed would
            // be spelled -1.
            EXPECT_NE(Bytes(written).find("<integer>18446744073709551615</integer>"),
                      std::string::npos);
        }
        else
        {
            // Looks for the whole encoded object, marker included. Binary lists read an 8-byte
            // integer as signed, so 2^64-1 stored that way would come back as -1.
            EXPECT_NE(Bytes(written).find(cftest::UInt128(UINT64_MAX)), std::string::npos);
        }
    }
}

}  // namespace

TEST(PropertyListRoundTripTest, UnsignedIntegersSurviveBothForms)
{
    // Must come before the read, since the file exists only where the corpus is installed.
    QUENDREL_SKIP_WITHOUT_PLIST_CORPUS();
    Ref data =
        cftest::ReadFile(quendrel::test::kPlistCorpus + "bin_libplist_signedunsigned.bplist");
    ExpectUnsignedSurviveBothForms(ReadBack(data, nullptr));
}

TEST(PropertyListRoundTripTest, UnsignedIntegersOfABuiltListSurviveBothForms)
{
    using namespace cftest;
    // Object 0 is the array and the top object, and it refers to objects 1 to 4. The values form
    // two pairs with equal low 64 bits: -1 with 2^64-1, and 2^63 with INT64_MIN. Only the width of
    // the stored integer tells the members of a pair apart, so losing the sign anywhere changes a
    // value.
    Ref data = Data(BinaryList({Array({1, 2, 3, 4}), Int64(-1), UInt128(UINT64_MAX),
                                UInt128(uint64_t(1) << 63), Int64(INT64_MIN)},
                               0));
    ExpectUnsignedSurviveBothForms(ReadBack(data, nullptr));
}

TEST(PropertyListRoundTripTest, EqualListsWriteEqualBytes)
{
    Ref a = cftest::MutableDictionary();
    Ref b = cftest::MutableDictionary();
    const char* keys[] = {"zeta", "alpha", "mid", "beta", "omega"};
    // Both dictionaries get the same five pairs in opposite order: at i = 0, a receives zeta = 0
    // while b receives omega = 4. Output that followed insertion order would differ.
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
    // A UUID is a valid CoreFoundation object but not one of the property list types, so the
    // dictionary accepts it and the writer has to refuse it.
    Ref uuid(CFUUIDCreateFromUUIDBytes(nullptr, bytes));
    Ref withUuid = cftest::MutableDictionary();
    CFDictionarySetValue(withUuid.as<CFMutableDictionaryRef>(), CFSTR("id"), uuid.get());
    Ref numberKey = cftest::MutableDictionary();
    // The dictionary takes any object as a key, but a property list allows only strings there.
    CFDictionarySetValue(numberKey.as<CFMutableDictionaryRef>(), cftest::Int(1).get(),
                         CFSTR("one"));
    // The length of 3 is given explicitly because a C-string constructor would end at the NUL and
    // produce just "a". XML has no way to carry that character.
    Ref nulString(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>("a\0b"), 3,
                                          kCFStringEncodingUTF8, false));
    // Null callbacks mean the array does not retain its elements. Holding itself therefore creates
    // no retain cycle, and the Ref can still free it.
    Ref selfish(CFArrayCreateMutable(nullptr, 0, nullptr));
    CFArrayAppendValue(selfish.as<CFMutableArrayRef>(), selfish.get());
    Ref plain = cftest::MutableArray();

    struct Row
    {
        const char* name;
        // Borrowed pointer: the Refs declared above own the objects and have to outlive the loop.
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
        // Takes ownership before the assertions, so the error is released even when one of them
        // leaves the test early. The raw pointer stays usable below while this Ref lives.
        Ref errorRef(error);
        EXPECT_FALSE(data);
        ASSERT_TRUE(errorRef);
        EXPECT_EQ(CFErrorGetCode(error), kCFPropertyListWriteStreamError);
    }
}

TEST(PropertyListRoundTripTest, MutabilityOptionDecidesWhetherContainersChange)
{
    Ref data = Write(cftest::EveryTypeDictionary(0).get(), kCFPropertyListBinaryFormat_v1_0);
    // The same bytes are read once with each option, so any difference in behaviour comes from the
    // option alone.
    for (CFOptionFlags options : {kCFPropertyListImmutable, kCFPropertyListMutableContainers})
    {
        Ref list = ReadBack(data, nullptr, options);
        ASSERT_TRUE(list);
        CFIndex before = CFDictionaryGetCount(list.as<CFDictionaryRef>());
        // The cast lets both cases go through the same setter. On the immutable dictionary the
        // call must leave the count as it was; on the mutable one it adds one entry. That works
        // only because "added" is not already a key.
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
    // NaN compares unequal to itself under ==, so the final CFEqual passes only if equality treats
    // two NaN values as the same.
    const double inf = std::numeric_limits<double>::infinity();
    Ref dictionary = cftest::MutableDictionary();
    auto dict = dictionary.as<CFMutableDictionaryRef>();
    CFDictionarySetValue(dict, CFSTR("nan date"), Ref(CFDateCreate(nullptr, nan)).get());
    // This value is finite but far beyond any calendar year. The binary form stores a date as a
    // plain double, so no conversion to year and month is needed.
    CFDictionarySetValue(dict, CFSTR("huge date"), Ref(CFDateCreate(nullptr, 1e300)).get());
    CFDictionarySetValue(dict, CFSTR("nan"), cftest::Double(nan).get());
    CFDictionarySetValue(dict, CFSTR("-inf"), cftest::Double(-inf).get());
    Ref back = ReadBack(Write(dictionary.get(), kCFPropertyListBinaryFormat_v1_0), nullptr);
    ASSERT_TRUE(back);
    EXPECT_TRUE(CFEqual(back.get(), dictionary.get()));
}
