// PropertyListHostileTest.cpp: inputs built to break a reader (cycles, exponential sharing,
// deep nesting, references and counts out of range, NULs libplist cannot hold, truncation,
// damaged bytes) are refused with an error, quickly and without leaks.
#include "CfTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using cftest::Ref;

namespace
{

const std::string kCorpus = QUENDREL_SHARED_DIR "/corpus/plist/";

std::string BigEndian(uint64_t value, int size)
{
    std::string out(size_t(size), '\0');
    for (int i = size - 1; i >= 0; --i, value >>= 8)
        out[size_t(i)] = char(value & 0xFF);
    return out;
}

// A binary list of the given encoded objects (2-byte references, 4-byte offsets).
std::string BinaryList(const std::vector<std::string>& objects,
                       uint64_t top,
                       uint64_t objectCount = 0)
{
    std::string list = "bplist00";
    std::string table;
    for (const std::string& object : objects)
    {
        table += BigEndian(list.size(), 4);
        list += object;
    }
    uint64_t tableOffset = list.size();
    list += table;
    list += std::string(6, '\0');
    list += char(4);  // offset size
    list += char(2);  // reference size
    list += BigEndian(objectCount != 0 ? objectCount : objects.size(), 8);
    list += BigEndian(top, 8);
    list += BigEndian(tableOffset, 8);
    return list;
}

std::string Array(const std::vector<uint16_t>& refs)
{
    std::string out(1, char(0xA0 | refs.size()));
    for (uint16_t ref : refs)
        out += BigEndian(ref, 2);
    return out;
}

std::string Dict(uint16_t key, uint16_t value)
{
    return std::string(1, char(0xD1)) + BigEndian(key, 2) + BigEndian(value, 2);
}

const std::string kTrue = "\x09";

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

std::string FileBytes(const std::string& name)
{
    Ref data = cftest::ReadFile(kCorpus + name);
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data.as<CFDataRef>())),
                       size_t(CFDataGetLength(data.as<CFDataRef>())));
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
    for (const char* name :
         {"bin_app_nodebplist_ios-Info_utf16.bplist", "drv_bgm_NullAudio-Info.plist"})
    {
        SCOPED_TRACE(name);
        const std::string whole = FileBytes(name);
        ASSERT_FALSE(whole.empty());
        bool binary = whole.rfind("bplist00", 0) == 0;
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
}

TEST(PropertyListHostileTest, DamagedBytesNeverCrashOrLeak)
{
    for (const char* name : {"bin_libplist_off3bytes.bplist", "bin_rustplist_binary.plist"})
    {
        SCOPED_TRACE(name);
        const std::string whole = FileBytes(name);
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
}
