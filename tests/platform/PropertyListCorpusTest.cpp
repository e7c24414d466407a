// PropertyListCorpusTest.cpp: every file of the shared plist corpus is read as its manifest
// says: XML and binary lists give their top-level type and CFBundleIdentifier; malformed
// files and OpenStep text are refused with an error. Also a few files' exact values. Skipped
// without the corpus; PropertyListForeignBytesTest carries those values in its own fixtures.
#include "CfTestSupport.hpp"
#include "SharedCorpus.hpp"

#include <CoreFoundation/CFKeyedArchiverUID.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

using cftest::Ref;

namespace
{

// Reads each property list in a shared corpus directory and checks the outcome against a
// tab-separated manifest. ReadManifest maps file names to expectations, CorpusFiles lists the
// directory, and the first test joins the two by name. The other tests load single files through
// ReadList and check exact values. Each test begins with the skip macro, which must come before
// anything that needs the corpus. Paths are built by appending a file name directly, so this
// prefix has to end with a slash.
const std::string& kCorpus = quendrel::test::kPlistCorpus;

struct ManifestRow
{
    std::string format;        // xml, binary or openstep
    std::string topLevelType;  // first word of the manifest's column
    std::string bundleID;      // "-" when the file has none
    bool malformed = false;
};

// Gives an empty map when the manifest cannot be opened, so the first file looked up then fails
// the test. If a name occurs twice, the later row wins.
std::map<std::string, ManifestRow> ReadManifest()
{
    std::map<std::string, ManifestRow> rows;
    std::ifstream file(kCorpus + "MANIFEST.tsv");
    std::string line;
    std::getline(file, line);  // the header
    while (std::getline(file, line))
    {
        std::vector<std::string> fields;
        std::stringstream stream(line);
        std::string field;
        while (std::getline(stream, field, '\t'))
            fields.push_back(field);
        // Column index 8 is read below, so shorter rows are dropped. A trailing tab yields no last
        // field: a row that ends right after its eighth tab has eight fields and is dropped too.
        if (fields.size() < 9)
            continue;
        ManifestRow row;
        row.format = fields[4];
        // Without a space, find returns npos and the whole column is kept; a column such as "dict
        // of strings" would give "dict".
        row.topLevelType = fields[5].substr(0, fields[5].find(' '));
        row.bundleID = fields[6];
        // Searching backwards from position 0 makes this a prefix test, so the word later in the
        // column does not count.
        row.malformed = fields[8].rfind("MALFORMED", 0) == 0;
        rows[fields[0]] = row;
    }
    return rows;
}

// Returns names in directory order, which is unspecified, and an empty list if the directory
// cannot be opened. Everything but the manifest counts as a test file, so any file added there
// needs a manifest row.
std::vector<std::string> CorpusFiles()
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(kCorpus.c_str()))
    {
        while (dirent* entry = readdir(dir))
        {
            std::string name = entry->d_name;
            if (name != "." && name != ".." && name != "MANIFEST.tsv")
                names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

// Asks for no error object, so a failed parse shows only as an empty Ref. The manifest test calls
// Core Foundation directly because it checks the error as well.
Ref ReadList(const std::string& name, CFPropertyListFormat* format = nullptr)
{
    Ref data = cftest::ReadFile(kCorpus + name);
    return Ref(CFPropertyListCreateWithData(nullptr, data.as<CFDataRef>(), kCFPropertyListImmutable,
                                            format, nullptr));
}

// An unlisted name gives 0, which is no object's type, so a new top-level type in the manifest
// fails the comparison until it is added here.
CFTypeID TypeNamed(const std::string& name)
{
    if (name == "dict")
        return CFDictionaryGetTypeID();
    if (name == "array")
        return CFArrayGetTypeID();
    if (name == "UID")
        return _CFKeyedArchiverUIDGetTypeID();
    return 0;
}

}  // namespace

TEST(PropertyListCorpusTest, EveryFileReadsAsTheManifestSays)
{
    QUENDREL_SKIP_WITHOUT_PLIST_CORPUS();
    const std::map<std::string, ManifestRow> manifest = ReadManifest();
    const std::vector<std::string> files = CorpusFiles();
    // Without this floor, an empty or partly copied directory would let the loop pass with little
    // or nothing checked.
    ASSERT_GT(files.size(), 40u) << "corpus not found at " << kCorpus;
    int accepted = 0;
    int refused = 0;
    for (const std::string& name : files)
    {
        SCOPED_TRACE(name);
        auto row = manifest.find(name);
        ASSERT_NE(row, manifest.end()) << "file missing from the manifest";
        const ManifestRow& expected = row->second;

        Ref data = cftest::ReadFile(kCorpus + name);
        ASSERT_TRUE(data);
        // Starts at a value that is no property list format, so a write by a failed read would be
        // noticed.
        CFPropertyListFormat format = -7;
        CFErrorRef rawError = nullptr;
        Ref list(CFPropertyListCreateWithData(nullptr, data.as<CFDataRef>(),
                                              kCFPropertyListImmutable, &format, &rawError));
        // The caller owns the returned error; wrapping it at once releases it on every way out of
        // the loop body, including a failed ASSERT.
        Ref error(rawError);

        // An openstep row takes this branch even without the MALFORMED mark.
        if (expected.malformed || expected.format == "openstep")
        {
            EXPECT_FALSE(list);
            ASSERT_TRUE(error);
            EXPECT_EQ(CFErrorGetCode(error.as<CFErrorRef>()), kCFPropertyListReadCorruptError);
            Ref description(CFErrorCopyDescription(error.as<CFErrorRef>()));
            EXPECT_GT(CFStringGetLength(description.as<CFStringRef>()), 0);
            EXPECT_EQ(format, -7);  // untouched on failure
            ++refused;
            continue;
        }
        ASSERT_TRUE(list);
        EXPECT_FALSE(error);
        ++accepted;
        // Openstep rows have already left the loop body, so a format other than xml is taken to
        // mean binary.
        EXPECT_EQ(format, expected.format == "xml" ? kCFPropertyListXMLFormat_v1_0
                                                   : kCFPropertyListBinaryFormat_v1_0);
        EXPECT_EQ(CFGetTypeID(list.get()), TypeNamed(expected.topLevelType))
            << expected.topLevelType;
        // Only a dictionary can be asked for a key, so arrays and UIDs are done once their type
        // has matched.
        if (CFGetTypeID(list.get()) != CFDictionaryGetTypeID())
            continue;
        CFTypeRef bundleID =
            CFDictionaryGetValue(list.as<CFDictionaryRef>(), CFSTR("CFBundleIdentifier"));
        if (expected.bundleID == "-")
        {
            EXPECT_EQ(bundleID, nullptr);
        }
        else
        {
            // The cast below checks nothing, so the type must be confirmed before the value is
            // used as a string.
            ASSERT_EQ(CFGetTypeID(bundleID), CFStringGetTypeID());
            EXPECT_EQ(cftest::Utf8(static_cast<CFStringRef>(bundleID)), expected.bundleID);
        }
    }
    // At least 31 accepted and 11 refused files are required, so a corpus that has lost one kind
    // cannot pass unnoticed.
    EXPECT_GT(accepted, 30);
    EXPECT_GT(refused, 10);
}

TEST(PropertyListCorpusTest, IntegersKeepTheirSignAndUnsignedRange)
{
    QUENDREL_SKIP_WITHOUT_PLIST_CORPUS();
    Ref list = ReadList("bin_libplist_signedunsigned.bplist");
    ASSERT_EQ(CFGetTypeID(list.get()), CFArrayGetTypeID());
    auto array = list.as<CFArrayRef>();
    ASSERT_EQ(CFArrayGetCount(array), 5);
    struct Row
    {
        // Kept unsigned so that one field can hold the pattern of both negative and large positive
        // values.
        uint64_t bits;
        bool fitsSInt64;
    };
    // The order follows the array in the file. The first two rows share one bit pattern, as do the
    // last two, so only fitsSInt64 tells each pair apart.
    const Row rows[] = {
        {uint64_t(-1), true},         // -1
        {UINT64_MAX, false},          // 2^64-1, unsigned
        {uint64_t(INT64_MAX), true},  // 2^63-1
        {uint64_t(1) << 63, true},    // -2^63
        {uint64_t(1) << 63, false},   // 2^63, unsigned
    };
    for (CFIndex i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        int64_t value = 0;
        auto number = static_cast<CFNumberRef>(CFArrayGetValueAtIndex(array, i));
        // For an integer too large for SInt64 the call returns false but still stores the low 64
        // bits: 2^64-1 leaves -1 behind. This differs from an oversized double, which clamps.
        EXPECT_EQ(bool(CFNumberGetValue(number, kCFNumberSInt64Type, &value)), rows[i].fitsSInt64);
        EXPECT_EQ(uint64_t(value), rows[i].bits);
    }
    // -2^63 and 2^63 share their low bits but are different numbers.
    EXPECT_FALSE(CFEqual(CFArrayGetValueAtIndex(array, 3), CFArrayGetValueAtIndex(array, 4)));
}

TEST(PropertyListCorpusTest, DatesOutsideThe32BitRangeAreExact)
{
    QUENDREL_SKIP_WITHOUT_PLIST_CORPUS();
    Ref list = ReadList("xml_libplist_dates.plist");
    ASSERT_EQ(CFGetTypeID(list.get()), CFDictionaryGetTypeID());
    struct Row
    {
        CFStringRef key;
        double absoluteTime;  // seconds since 2001-01-01 UTC
    };
    // Adding 978307200 gives Unix seconds. Time3 becomes -3187007008 and Time4 7246545011, both
    // outside the signed 32-bit range, while Time1 becomes 1289567655 and fits.
    const Row rows[] = {
        {CFSTR("Time1"), 311260455.0},    // 2010-11-12T13:14:15Z
        {CFSTR("Time3"), -4165314208.0},  // 1869-01-03T08:16:32Z
        {CFSTR("Time4"), 6268237811.0},   // 2199-08-20T01:10:11Z
    };
    for (const Row& r : rows)
    {
        auto date = static_cast<CFDateRef>(CFDictionaryGetValue(list.as<CFDictionaryRef>(), r.key));
        ASSERT_EQ(CFGetTypeID(date), CFDateGetTypeID());
        // Whole seconds of this size are exact in a double, so no tolerance is needed.
        EXPECT_EQ(CFDateGetAbsoluteTime(date), r.absoluteTime);
    }
}

TEST(PropertyListCorpusTest, KeyedArchiveUidsBecomeUidObjects)
{
    QUENDREL_SKIP_WITHOUT_PLIST_CORPUS();
    Ref uid = ReadList("bin_libplist_uid.bplist");
    ASSERT_EQ(CFGetTypeID(uid.get()), _CFKeyedArchiverUIDGetTypeID());
    EXPECT_EQ(_CFKeyedArchiverUIDGetValue(uid.as<CFKeyedArchiverUIDRef>()), 7u);

    Ref archive = ReadList("bin_rustplist_NSKeyedArchiver.plist");
    ASSERT_EQ(CFGetTypeID(archive.get()), CFDictionaryGetTypeID());
    auto top = static_cast<CFDictionaryRef>(
        CFDictionaryGetValue(archive.as<CFDictionaryRef>(), CFSTR("$top")));
    ASSERT_EQ(CFGetTypeID(top), CFDictionaryGetTypeID());
    const void* values[8] = {};
    // The next call writes one pointer per entry with no bound, so the count has to be checked
    // against the eight slots first.
    ASSERT_LE(CFDictionaryGetCount(top), 8);
    CFDictionaryGetKeysAndValues(top, nullptr, values);
    // Dictionary order is unspecified, so whichever entry comes first has to be a UID.
    EXPECT_EQ(CFGetTypeID(values[0]), _CFKeyedArchiverUIDGetTypeID());
}
