// CfOwnershipTest.cpp: reference counts of created, borrowed and immortal objects, and what
// collections retain and release.
#include "CfTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

using cftest::Ref;

// Runs the same steps on each type: creation gives one reference, a retain makes it two, and two
// releases bring it to none.
TEST(CfOwnershipTest, CreatedObjectsStartAtOneAndCountRetains)
{
    const CFUUIDBytes bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    struct Row
    {
        const char* name;
        // A function rather than a ready object, so that each object is created inside the loop
        // and nothing else holds it when its count is read.
        std::function<CFTypeRef()> create;
        CFTypeID type;
    };
    const Row rows[] = {
        {"string", [] { return CFStringCreateWithCString(nullptr, "a", kCFStringEncodingUTF8); },
         CFStringGetTypeID()},
        {"number",
         []
         {
             // A local is enough, because the number copies the value during the call and does not
             // keep the pointer.
             int v = 1;
             return CFNumberCreate(nullptr, kCFNumberIntType, &v);
         },
         CFNumberGetTypeID()},
        {"data", [] { return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("x"), 1); },
         CFDataGetTypeID()},
        {"array", [] { return CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks); },
         CFArrayGetTypeID()},
        {"dictionary",
         []
         {
             return CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                       &kCFTypeDictionaryValueCallBacks);
         },
         CFDictionaryGetTypeID()},
        {"uuid", [&] { return CFUUIDCreateFromUUIDBytes(nullptr, bytes); }, CFUUIDGetTypeID()},
        {"url",
         []
         {
             return CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>("file:///x"), 9,
                                         kCFStringEncodingUTF8, nullptr);
         },
         CFURLGetTypeID()},
        {"date", [] { return CFDateCreate(nullptr, 1.5); }, CFDateGetTypeID()},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Held as a raw pointer because the test does the releasing itself. A Ref would release
        // once more at the end of the loop body.
        CFTypeRef object = row.create();
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(CFGetTypeID(object), row.type);
        EXPECT_EQ(CFGetRetainCount(object), 1);
        EXPECT_EQ(CFRetain(object), object);
        EXPECT_EQ(CFGetRetainCount(object), 2);
        CFRelease(object);
        EXPECT_EQ(CFGetRetainCount(object), 1);
        // Gives up the last reference, so the object must not be touched after this line.
        CFRelease(object);
    }
}

TEST(CfOwnershipTest, ImmortalObjectsIgnoreRetainAndRelease)
{
    CFUUIDRef uuid =
        CFUUIDGetConstantUUIDWithBytes(nullptr, 0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49, 0x1A,
                                       0xB9, 0x85, 0xBE, 0xB9, 0x18, 0x70, 0x30, 0xDB);
    const CFTypeRef immortals[] = {CFSTR("constant"), uuid, kCFBooleanTrue, kCFBooleanFalse};
    for (CFTypeRef object : immortals)
    {
        // The count is only compared with itself, as the number reported for an immortal object
        // has no useful meaning of its own.
        CFIndex before = CFGetRetainCount(object);
        // Three releases against one retain would take an ordinary object with one reference below
        // zero. Here the count has to come out unchanged.
        for (int i = 0; i < 3; ++i)
            CFRelease(object);  // more releases than retains: still alive
        CFRetain(object);
        EXPECT_EQ(CFGetRetainCount(object), before);
    }
    // Uniqued: the same text or bytes give the same object.
    EXPECT_EQ(CFSTR("constant"), CFSTR("constant"));
    // Compares pointers, not contents: a second request with the same sixteen bytes must return
    // the object already made.
    EXPECT_EQ(uuid,
              CFUUIDGetConstantUUIDWithBytes(nullptr, 0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49,
                                             0x1A, 0xB9, 0x85, 0xBE, 0xB9, 0x18, 0x70, 0x30, 0xDB));
    EXPECT_EQ(CFSTR("\xFF"), nullptr);  // not UTF-8: no string at all
}

// Follows the counts of one key and two values. The Refs hold one reference each throughout, so
// anything above one belongs to a collection.
TEST(CfOwnershipTest, CollectionsRetainWhatTheyHoldAndReleaseItOnce)
{
    Ref key = cftest::String("key");
    Ref first = cftest::Int(1);
    Ref second = cftest::Int(2);
    {
        // The block ends the life of both collections before the final count is read. Until then
        // second goes from 1 to 2 in the dictionary, to 4 after two appends, and to 3 after the
        // removal.
        Ref dictionary = cftest::MutableDictionary();
        auto dict = dictionary.as<CFMutableDictionaryRef>();
        CFDictionarySetValue(dict, key.get(), first.get());
        EXPECT_EQ(CFGetRetainCount(key.get()), 2);
        EXPECT_EQ(CFGetRetainCount(first.get()), 2);
        CFDictionarySetValue(dict, key.get(), second.get());  // replacing releases the old value
        EXPECT_EQ(CFGetRetainCount(first.get()), 1);
        EXPECT_EQ(CFGetRetainCount(second.get()), 2);
        EXPECT_EQ(CFGetRetainCount(key.get()), 2);  // the key is kept, not retained again

        Ref array = cftest::MutableArray();
        CFArrayAppendValue(array.as<CFMutableArrayRef>(), second.get());
        // The same object in two slots is retained once for each slot.
        CFArrayAppendValue(array.as<CFMutableArrayRef>(), second.get());
        EXPECT_EQ(CFGetRetainCount(second.get()), 4);

        // Removal releases the stored key as well as the value, so both counts drop by one.
        CFDictionaryRemoveValue(dict, key.get());
        EXPECT_EQ(CFGetRetainCount(key.get()), 1);
        EXPECT_EQ(CFGetRetainCount(second.get()), 3);
    }
    // The array held the two remaining extra references and released one for each slot when it was
    // destroyed.
    EXPECT_EQ(CFGetRetainCount(second.get()), 1);

    // Without callbacks nothing is retained.
    Ref plain(CFArrayCreateMutable(nullptr, 0, nullptr));
    // The array stores the bare pointer, so first must outlive it. It does, being declared earlier
    // and therefore destroyed later.
    CFArrayAppendValue(plain.as<CFMutableArrayRef>(), first.get());
    EXPECT_EQ(CFGetRetainCount(first.get()), 1);
}

// Four threads make 80000 balanced pairs on one object. If an update were lost, the final count
// would most likely differ from 1.
TEST(CfOwnershipTest, CountsStayExactUnderConcurrentRetainAndRelease)
{
    // This reference is held throughout, so the count cannot reach zero while the threads run.
    Ref string = cftest::String("shared");
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < kRounds; ++i)
                {
                    CFRetain(string.get());
                    CFRelease(string.get());
                }
            });
    // Joining comes before the count is read, and also before string, which the threads capture by
    // reference, goes out of scope.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(CFGetRetainCount(string.get()), 1);
}
