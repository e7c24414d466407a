// CfValuesTest.cpp: CFEqual and CFHash across types, number conversions, dictionaries keyed by
// value, UUIDs, URLs and deep copies.
#include "CfTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

using cftest::Ref;

// Compares Core Foundation values that were built in different ways, and checks what conversions
// and copies give back. Most tests build their objects with the cftest helpers or CF Create calls,
// hold them in Ref owners, and pass borrowed pointers to the CF functions under test. Equality
// comes first because the dictionary test rests on it: a key is found by CFEqual and CFHash, not
// by address. The tests keep no state between them, so they can run in any order.
TEST(CfValuesTest, EqualityAcrossTypes)
{
    const CFUUIDBytes bytes = {0xE3, 0x95, 0xC7, 0x45, 0x4E, 0xEA, 0x4D, 0x94,
                               0xBB, 0x92, 0x46, 0x22, 0x42, 0x21, 0x04, 0x7C};
    // A constant UUID belongs to Core Foundation and must not be released, so it stays a plain
    // reference while the created one goes into a Ref.
    CFUUIDRef constant =
        CFUUIDGetConstantUUIDWithBytes(nullptr, 0xE3, 0x95, 0xC7, 0x45, 0x4E, 0xEA, 0x4D, 0x94,
                                       0xBB, 0x92, 0x46, 0x22, 0x42, 0x21, 0x04, 0x7C);
    Ref created(CFUUIDCreateFromUUIDBytes(nullptr, bytes));
    // Reads all sixteen bytes through the address of the first field, which works because
    // CFUUIDBytes is sixteen consecutive one-byte fields.
    Ref sameBytesAsData(CFDataCreate(nullptr, &bytes.byte0, 16));
    Ref one = cftest::Int(1);
    Ref oneDouble = cftest::Double(1.0);
    Ref oneAndAHalf = cftest::Double(1.5);
    Ref textOne = cftest::String("1");
    Ref abc = cftest::String("abc");
    Ref abcData = cftest::Data("abc");

    // Both dictionaries end as x = 1 and y = "abc". dictB gets there by another path: an extra key
    // is added and removed, y goes in before x, and the number is a double, so neither history nor
    // insertion order may affect equality.
    Ref dictA = cftest::MutableDictionary();
    Ref dictB = cftest::MutableDictionary();
    CFDictionarySetValue(dictA.as<CFMutableDictionaryRef>(), CFSTR("x"), one.get());
    CFDictionarySetValue(dictA.as<CFMutableDictionaryRef>(), CFSTR("y"), abc.get());
    CFDictionarySetValue(dictB.as<CFMutableDictionaryRef>(), abc.get(), abc.get());
    // The temporary key is released at the end of this statement, so the dictionary has to hold
    // its own reference to it.
    CFDictionarySetValue(dictB.as<CFMutableDictionaryRef>(), cftest::String("y").get(), abc.get());
    CFDictionaryRemoveValue(dictB.as<CFMutableDictionaryRef>(), abc.get());
    CFDictionarySetValue(dictB.as<CFMutableDictionaryRef>(), cftest::String("x").get(),
                         oneDouble.get());

    // The second array holds 1.0 and a literal where the first holds the integer 1 and a created
    // string. They compare equal only because kCFTypeArrayCallBacks compares items with CFEqual;
    // with null callbacks the pointers would be compared.
    const void* items[] = {one.get(), abc.get()};
    const void* itemsAgain[] = {oneDouble.get(), CFSTR("abc")};
    const void* reversed[] = {abc.get(), one.get()};
    Ref array(CFArrayCreate(nullptr, items, 2, &kCFTypeArrayCallBacks));
    Ref arrayAgain(CFArrayCreate(nullptr, itemsAgain, 2, &kCFTypeArrayCallBacks));
    Ref arrayReversed(CFArrayCreate(nullptr, reversed, 2, &kCFTypeArrayCallBacks));

    struct Row
    {
        const char* name;
        // Both pointers are borrowed, so the Refs above must outlive the table.
        CFTypeRef a;
        CFTypeRef b;
        bool equal;
    };
    const Row rows[] = {
        {"created string vs CFSTR", abc.get(), CFSTR("abc"), true},
        {"string vs data of the same bytes", abc.get(), abcData.get(), false},
        {"integer 1 vs double 1.0", one.get(), oneDouble.get(), true},
        {"1 vs 1.5", one.get(), oneAndAHalf.get(), false},
        {"number 1 vs string \"1\"", one.get(), textOne.get(), false},
        {"number 1 vs true", one.get(), kCFBooleanTrue, false},
        {"true vs false", kCFBooleanTrue, kCFBooleanFalse, false},
        {"constant vs created UUID", constant, created.get(), true},
        {"UUID vs data of its bytes", created.get(), sameBytesAsData.get(), false},
        {"arrays of equal values", array.get(), arrayAgain.get(), true},
        {"arrays in another order", array.get(), arrayReversed.get(), false},
        {"dictionaries built differently", dictA.get(), dictB.get(), true},
        {"dictionary vs array", dictA.get(), array.get(), false},
        {"NULL vs a string", nullptr, abc.get(), false},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        // Equality must not depend on argument order, so each row runs both ways; the NULL row
        // thus puts NULL on either side.
        EXPECT_EQ(bool(CFEqual(r.a, r.b)), r.equal);
        EXPECT_EQ(bool(CFEqual(r.b, r.a)), r.equal);
        // Equal values must share a hash or hashed lookups would miss them. Unequal values may
        // collide, so their hashes are not compared, which also keeps NULL away from CFHash.
        if (r.equal)
        {
            EXPECT_EQ(CFHash(r.a), CFHash(r.b));
        }
    }
}

TEST(CfValuesTest, DictionaryFindsKeysByValue)
{
    Ref dictionary = cftest::MutableDictionary();
    auto dict = dictionary.as<CFMutableDictionaryRef>();
    CFDictionarySetValue(dict, cftest::String("name").get(), CFSTR("first"));
    CFDictionarySetValue(dict, cftest::Int(7).get(), CFSTR("seven"));
    // This compares pointers, not text: the dictionary must return the very object stored, and
    // CFSTR must yield one object for one literal.
    EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("name")), CFSTR("first"));
    // The key went in as the integer 7 and is found as 7.0, which needs the two to be equal and to
    // hash alike.
    EXPECT_EQ(CFDictionaryGetValue(dict, cftest::Double(7.0).get()), CFSTR("seven"));
    EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("missing")), nullptr);
    // An equal key replaces the value instead of adding an entry, so the count stays at two:
    // "name" and 7.
    CFDictionarySetValue(dict, CFSTR("name"), CFSTR("second"));
    EXPECT_EQ(CFDictionaryGetCount(dict), 2);
    EXPECT_EQ(CFDictionaryGetValue(dict, cftest::String("name").get()), CFSTR("second"));

    // CFDictionaryGetKeysAndValues takes no capacity and writes one slot per entry, so these sizes
    // must match the count of two. The order of entries is unspecified, but keys[i] belongs to
    // values[i].
    const void* keys[2];
    const void* values[2];
    CFDictionaryGetKeysAndValues(dict, keys, values);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(CFDictionaryGetValue(dict, keys[i]), values[i]);

    // An immutable dictionary ignores changes.
    Ref frozen(CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                  &kCFTypeDictionaryValueCallBacks));
    // The cast changes only the static type, not the object; a count of three would show that the
    // new key got in.
    CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(frozen.as<CFDictionaryRef>()),
                         CFSTR("new"), CFSTR("value"));
    EXPECT_EQ(CFDictionaryGetCount(frozen.as<CFDictionaryRef>()), 2);
}

TEST(CfValuesTest, NumberConversionsReportLoss)
{
    struct Row
    {
        const char* name;
        Ref number;
        CFNumberType target;
        bool exact;
        // What the output variable holds after the call, even when the conversion reports loss.
        double value;
    };
    // Out-of-range values clamp and do not wrap: 300 gives 127, not 300 - 256 = 44. Fractions are
    // cut, so 2.5 gives 2. 2^53+1 lies midway between two doubles and rounds to the even one,
    // 2^53. A conversion is exact only if the target holds the same value, so 0.5 fits a Float32
    // and 0.1 does not.
    Row rows[] = {
        {"300 to SInt8", cftest::Int(300), kCFNumberSInt8Type, false, 127},
        {"-5 to SInt16", cftest::Int(-5), kCFNumberSInt16Type, true, -5},
        {"2.5 to SInt32", cftest::Double(2.5), kCFNumberSInt32Type, false, 2},
        {"2.0 to SInt32", cftest::Double(2.0), kCFNumberSInt32Type, true, 2},
        {"0.5 to Float32", cftest::Double(0.5), kCFNumberFloat32Type, true, 0.5},
        {"0.1 to Float32", cftest::Double(0.1), kCFNumberFloat32Type, false, double(0.1f)},
        {"2^53+1 to Float64", cftest::Int((1LL << 53) + 1), kCFNumberFloat64Type, false,
         double(1LL << 53)},
        {"1e300 to SInt64", cftest::Double(1e300), kCFNumberSInt64Type, false,
         double(std::numeric_limits<int64_t>::max())},
    };
    for (Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        double got = 0;
        // CFNumberGetValue writes through an untyped pointer as many bytes as the target type has,
        // so each case needs a variable of exactly that width. A new target type in the table
        // needs its own case here.
        switch (r.target)
        {
            case kCFNumberSInt8Type:
            {
                int8_t v = 0;
                EXPECT_EQ(bool(CFNumberGetValue(r.number.as<CFNumberRef>(), r.target, &v)),
                          r.exact);
                got = v;
                break;
            }
            case kCFNumberSInt16Type:
            {
                int16_t v = 0;
                EXPECT_EQ(bool(CFNumberGetValue(r.number.as<CFNumberRef>(), r.target, &v)),
                          r.exact);
                got = v;
                break;
            }
            case kCFNumberSInt32Type:
            {
                int32_t v = 0;
                EXPECT_EQ(bool(CFNumberGetValue(r.number.as<CFNumberRef>(), r.target, &v)),
                          r.exact);
                got = v;
                break;
            }
            case kCFNumberSInt64Type:
            {
                int64_t v = 0;
                EXPECT_EQ(bool(CFNumberGetValue(r.number.as<CFNumberRef>(), r.target, &v)),
                          r.exact);
                // INT64_MAX has no exact double and becomes 2^63 here, just as the expected value
                // does in the table.
                got = double(v);
                break;
            }
            case kCFNumberFloat32Type:
            {
                float v = 0;
                EXPECT_EQ(bool(CFNumberGetValue(r.number.as<CFNumberRef>(), r.target, &v)),
                          r.exact);
                // Widening a float to double is exact, so the result can be compared with
                // double(0.1f) without a tolerance.
                got = v;
                break;
            }
            default:
            {
                double v = 0;
                EXPECT_EQ(bool(CFNumberGetValue(r.number.as<CFNumberRef>(), r.target, &v)),
                          r.exact);
                got = v;
                break;
            }
        }
        EXPECT_EQ(got, r.value);
    }
    // kCFNumberIntType names a C type, but the number reports the fixed-width type of the same
    // size.
    int v = 1;
    Ref fromInt(CFNumberCreate(nullptr, kCFNumberIntType, &v));
    EXPECT_EQ(CFNumberGetType(fromInt.as<CFNumberRef>()), kCFNumberSInt32Type);
    EXPECT_FALSE(CFNumberIsFloatType(fromInt.as<CFNumberRef>()));
    // The value is whole, yet the number still counts as floating point: the stored type decides,
    // not the value.
    EXPECT_TRUE(CFNumberIsFloatType(cftest::Double(1).as<CFNumberRef>()));
}

TEST(CfValuesTest, UuidTextRoundTripsAndRejectsMalformedText)
{
    Ref text = cftest::String("443abab8-e7b3-491a-b985-beb9187030db");
    Ref uuid(CFUUIDCreateFromString(nullptr, text.as<CFStringRef>()));
    ASSERT_TRUE(uuid);
    CFUUIDBytes bytes = CFUUIDGetUUIDBytes(uuid.as<CFUUIDRef>());
    // The first and last pairs of digits, 44 and db, show that the bytes keep the order of the
    // text.
    EXPECT_EQ(bytes.byte0, 0x44);
    EXPECT_EQ(bytes.byte15, 0xDB);
    Ref back(CFUUIDCreateString(nullptr, uuid.as<CFUUIDRef>()));
    // Lowercase input is accepted, but the text produced is uppercase.
    EXPECT_EQ(cftest::Utf8(back.as<CFStringRef>()), "443ABAB8-E7B3-491A-B985-BEB9187030DB");
    // In turn: no dashes, one digit short, a last digit that is not hexadecimal, and braces around
    // a valid UUID.
    for (const char* bad :
         {"443ABAB8E7B3491AB985BEB9187030DB", "443ABAB8-E7B3-491A-B985-BEB9187030D",
          "443ABAB8-E7B3-491A-B985-BEB9187030DG", "{443ABAB8-E7B3-491A-B985-BEB9187030DB}"})
    {
        Ref badText = cftest::String(bad);
        EXPECT_EQ(CFUUIDCreateFromString(nullptr, badText.as<CFStringRef>()), nullptr) << bad;
    }
}

TEST(CfValuesTest, UrlKeepsItsTextAndRefusesInvalidBytes)
{
    const char* text = "file:///Library/Audio/Icon.icns";
    Ref url(CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text),
                                 CFIndex(std::strlen(text)), kCFStringEncodingUTF8, nullptr));
    ASSERT_TRUE(url);
    // CFURLGetString returns a borrowed string, so it must not be put in a Ref, which would
    // release it.
    EXPECT_EQ(cftest::Utf8(CFURLGetString(url.as<CFURLRef>())), text);
    // The byte 0xFF never occurs in UTF-8, so no URL can be made from it.
    EXPECT_EQ(CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>("\xFF"), 1,
                                   kCFStringEncodingUTF8, nullptr),
              nullptr);
}

TEST(CfValuesTest, DeepCopyRebuildsContainersAndRefusesWhatIsNoPropertyList)
{
    Ref inner = cftest::MutableArray();
    CFArrayAppendValue(inner.as<CFMutableArrayRef>(), cftest::Int(5).get());
    Ref outer = cftest::MutableDictionary();
    CFDictionarySetValue(outer.as<CFMutableDictionaryRef>(), CFSTR("list"), inner.get());

    Ref copy(CFPropertyListCreateDeepCopy(nullptr, outer.get(), kCFPropertyListMutableContainers));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(CFEqual(copy.get(), outer.get()));
    auto copiedInner =
        static_cast<CFArrayRef>(CFDictionaryGetValue(copy.as<CFDictionaryRef>(), CFSTR("list")));
    // Equality alone would also hold for a shallow copy; a different address shows that the nested
    // array was rebuilt.
    EXPECT_NE(copiedInner, inner.get());
    CFArrayAppendValue(const_cast<CFMutableArrayRef>(copiedInner), CFSTR("more"));  // mutable copy
    // The append reaches the copy, which now holds 5 and "more", while the source array keeps its
    // single item.
    EXPECT_EQ(CFArrayGetCount(copiedInner), 2);
    EXPECT_EQ(CFArrayGetCount(inner.as<CFArrayRef>()), 1);

    Ref frozen(CFPropertyListCreateDeepCopy(nullptr, outer.get(), kCFPropertyListImmutable));
    auto frozenInner =
        static_cast<CFArrayRef>(CFDictionaryGetValue(frozen.as<CFDictionaryRef>(), CFSTR("list")));
    // The immutable option reaches nested containers too, so this append changes nothing and the
    // count stays at one.
    CFArrayAppendValue(const_cast<CFMutableArrayRef>(frozenInner), CFSTR("more"));
    EXPECT_EQ(CFArrayGetCount(frozenInner), 1);

    const CFUUIDBytes bytes = {};
    Ref uuid(CFUUIDCreateFromUUIDBytes(nullptr, bytes));
    // A UUID is not a property list type, and one such value makes the whole copy fail. This
    // changes outer, so it must come after the copies above.
    CFDictionarySetValue(outer.as<CFMutableDictionaryRef>(), CFSTR("uuid"), uuid.get());
    EXPECT_EQ(CFPropertyListCreateDeepCopy(nullptr, outer.get(), kCFPropertyListImmutable),
              nullptr);

    // A container that holds itself (through callbacks that do not retain, so no leak).
    Ref selfish(CFArrayCreateMutable(nullptr, 0, nullptr));
    CFArrayAppendValue(selfish.as<CFMutableArrayRef>(), selfish.get());
    // Following the members of this array would never end, so the copy has to notice the cycle and
    // return null.
    EXPECT_EQ(CFPropertyListCreateDeepCopy(nullptr, selfish.get(), kCFPropertyListImmutable),
              nullptr);
}
