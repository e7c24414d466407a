// PropertyListHostileTest.cpp: inputs built to break a reader (cycles, exponential sharing,
// deep nesting, references and counts out of range, NULs libplist cannot hold, truncation,
// damaged bytes) are refused with an error, quickly and without leaks.
#include "BinaryListBuilder.hpp"
#include "CfTestSupport.hpp"
#include "SharedCorpus.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using cftest::Array;
using cftest::BinaryList;
using cftest::Dict;
using cftest::kTrue;
using cftest::Ref;

namespace
{

struct Outcome
{
    Ref list;
    Ref error;
};

Outcome Read(const std::string& bytes)
{
    Ref data = cftest::Data(bytes);
    CFErrorRef error = nullptr;
    Ref list(CFPropertyListCreateWithData(nullptr, data.as<CFDataRef>(), 0, nullptr, &error));
    return {std::move(list), Ref(error)};
}

std::string Bytes(const Ref& data)
{
    if (!data)
        return {};
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data.as<CFDataRef>())),
                       size_t(CFDataGetLength(data.as<CFDataRef>())));
}

std::string FileBytes(const std::string& name)
{
    return Bytes(cftest::ReadFile(quendrel::test::kPlistCorpus + name));
}

// Every prefix shorter than the whole gives a list or an error, never both or neither; a
// binary prefix is always refused (its trailer is gone). The whole reads.
void ExpectEveryTruncationHandled(const std::string& whole)
{
    ASSERT_FALSE(whole.empty());
    const bool binary = whole.rfind("bplist00", 0) == 0;
    for (size_t length = 0; length < whole.size(); ++length)
    {
        Outcome outcome = Read(whole.substr(0, length));
        ASSERT_NE(bool(outcome.list), bool(outcome.error)) << length << " bytes";
        if (binary)
        {
            EXPECT_FALSE(outcome.list) << length << " bytes";
        }
    }
    EXPECT_TRUE(Read(whole).list);
}

// Each byte in turn replaced by markers that change an object's kind or size: a list or an
// error, never both or neither (and nothing leaked, under LeakSanitizer).
void ExpectDamageHandled(const std::string& whole)
{
    ASSERT_FALSE(whole.empty());
    for (size_t i = 0; i < whole.size(); ++i)
    {
        for (char replacement : {'\x00', '\xFF', '\x0F', '\x5F', '\xAF', '\xD1'})
        {
            std::string damaged = whole;
            damaged[i] = replacement;
            Outcome outcome = Read(damaged);
            ASSERT_NE(bool(outcome.list), bool(outcome.error)) << "byte " << i;
        }
    }
}

// What the writer makes of a dictionary of every value type, in the given form.
std::string WrittenList(CFPropertyListFormat format)
{
    Ref dictionary = cftest::EveryTypeDictionary(-4165314208.0);
    return Bytes(Ref(CFPropertyListCreateData(nullptr, dictionary.get(), format, 0, nullptr)));
}

std::vector<std::string> Chain(int depth)
{
    std::vector<std::string> objects = {kTrue};
    for (int i = 1; i <= depth; ++i)
        objects.push_back(Array({uint16_t(i - 1)}));
    return objects;
}

}  // namespace

TEST(PropertyListHostileTest, BuiltListsAreRefused)
{
    // Object i refers twice to object i-1: 2^61 objects once shared references are copied.
    std::vector<std::string> laughs = {kTrue};
    for (int i = 1; i <= 60; ++i)
        laughs.push_back(Array({uint16_t(i - 1), uint16_t(i - 1)}));

    struct Row
    {
        const char* name;
        std::string bytes;
    };
    const Row rows[] = {
        {"exponential sharing", BinaryList(laughs, 60)},
        {"nesting 600 deep", BinaryList(Chain(600), 600)},
        {"array holding itself", BinaryList({Array({0})}, 0)},
        {"cycle through a dictionary", BinaryList({Array({1}), Dict(2, 0), "\x51k"}, 0)},
        {"reference out of range", BinaryList({Array({5})}, 0)},
        {"top object out of range", BinaryList({kTrue}, 3)},
        {"object count beyond the table", BinaryList({kTrue}, 0, uint64_t(1) << 60)},
        {"integer as a dictionary key", BinaryList({Dict(1, 2), "\x10\x01", kTrue}, 0)},
        {"ASCII string with a NUL", BinaryList({std::string("\x53"
                                                            "a\0b",
                                                            4)},
                                               0)},
        {"UTF-16 string with a lone surrogate", BinaryList({std::string("\x61\xD8\x00", 3)}, 0)},
        {"string longer than the data", BinaryList({"\x5F\x10\x7F"
                                                    "abc"},
                                                   0)},
        {"XML with a NUL in a string",
         std::string("<plist version=\"1.0\"><string>a\0b</string></plist>", 50)},
        {"OpenStep text", "{ CFBundleIdentifier = com.example; }"},
        {"a strings file", "\"key\" = \"value\";"},
        {"nothing", ""},
        {"header only", "bplist00"},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        Outcome outcome = Read(r.bytes);
        EXPECT_FALSE(outcome.list);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(CFErrorGetCode(outcome.error.as<CFErrorRef>()), kCFPropertyListReadCorruptError);
    }
}

TEST(PropertyListHostileTest, ModestNestingAndSharingAreRead)
{
    Outcome deep = Read(BinaryList(Chain(100), 100));
    ASSERT_TRUE(deep.list);
    CFTypeRef level = deep.list.get();
    int depth = 0;
    while (CFGetTypeID(level) == CFArrayGetTypeID())
    {
        level = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(level), 0);
        ++depth;
    }
    EXPECT_EQ(depth, 100);
    EXPECT_EQ(level, kCFBooleanTrue);

    // One string referenced by every item, as CoreFoundation's writer shares equal values.
    std::vector<uint16_t> refs(14, 1);
    Outcome shared = Read(BinaryList({Array(refs),
                                      "\x53"
                                      "abc"},
                                     0));
    ASSERT_TRUE(shared.list);
    EXPECT_EQ(CFArrayGetCount(shared.list.as<CFArrayRef>()), 14);
}

TEST(PropertyListHostileTest, EveryTruncationOfRealFilesIsHandled)
{
    QUENDREL_SKIP_WITHOUT_PLIST_CORPUS();
    for (const char* name :
         {"bin_app_nodebplist_ios-Info_utf16.bplist", "drv_bgm_NullAudio-Info.plist"})
    {
        SCOPED_TRACE(name);
        ExpectEveryTruncationHandled(FileBytes(name));
    }
}

TEST(PropertyListHostileTest, EveryTruncationOfWrittenListsIsHandled)
{
    for (CFPropertyListFormat format :
         {kCFPropertyListBinaryFormat_v1_0, kCFPropertyListXMLFormat_v1_0})
    {
        SCOPED_TRACE(format);
        ExpectEveryTruncationHandled(WrittenList(format));
    }
}

TEST(PropertyListHostileTest, DamagedBytesNeverCrashOrLeak)
{
    QUENDREL_SKIP_WITHOUT_PLIST_CORPUS();
    for (const char* name : {"bin_libplist_off3bytes.bplist", "bin_rustplist_binary.plist"})
    {
        SCOPED_TRACE(name);
        ExpectDamageHandled(FileBytes(name));
    }
}

TEST(PropertyListHostileTest, DamagedBytesOfAWrittenListNeverCrashOrLeak)
{
    ExpectDamageHandled(WrittenList(kCFPropertyListBinaryFormat_v1_0));
}
