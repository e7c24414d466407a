// CfBundleTest.cpp: the bundle a host registers, found by identifier as the plug-in finds it
// on macOS, its Info.plist values and resource URLs, and the file URLs those are made of.
#include "CfTestSupport.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <standin/Bundles.h>

using cftest::Ref;

namespace
{

// A bundle in a fresh folder, removed afterwards.
class BundleFolder
{
public:
    BundleFolder()
    {
        // mkdtemp overwrites the six X characters in place, so the template must be a writable
        // string. Afterwards the same string holds the name of the folder that was made.
        std::string pattern = (std::filesystem::temp_directory_path() / "cf-bundle-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        // Reached only when the folder exists. If the constructor throws, the destructor does not
        // run, so a failed mkdtemp leaves nothing to remove.
        root_ = pattern;
    }
    ~BundleFolder() { std::filesystem::remove_all(root_); }

    // Creates the missing parent folders first, so a caller can name a deep path such as
    // "Test.driver/Contents/Resources/sub/data.txt" in one call. The relative path is taken from
    // root_, and the full path is returned.
    std::string Write(const std::string& relative, const std::string& content) const
    {
        std::filesystem::path file = root_ / relative;
        std::filesystem::create_directories(file.parent_path());
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // code reading the file right after the call sees the whole content. Binary mode writes
        // the bytes unchanged.
        std::ofstream(file, std::ios::binary) << content;
        return file.string();
    }
    // A bundle folder with an Info.plist of these dictionary entries.
    std::string Bundle(const std::string& name, const std::string& entries) const
    {
        // The entries go into the dictionary unescaped, so callers pass complete key and value
        // elements. Writing this one file also creates the bundle folder and its Contents folder.
        Write(name + "/Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" +
                  entries + "</dict>\n</plist>\n");
        // The path has no trailing slash, which is the form Path gives for a folder URL, so the
        // two can be compared directly.
        return (root_ / name).string();
    }

private:
    std::filesystem::path root_;
};

// Tests depend on these exact entries: the dictionary count is expected to be 3, and the region
// "fr" decides which localized folder is searched besides Base.lproj.
const std::string kEntries =
    "<key>CFBundleIdentifier</key><string>com.example.bundle-test</string>\n"
    "<key>AudioServerPlugIn_Network</key><true/>\n"
    "<key>CFBundleDevelopmentRegion</key><string>fr</string>\n";

std::string Path(CFURLRef url)
{
    char buffer[PATH_MAX];
    if (url == nullptr || !CFURLGetFileSystemRepresentation(
                              url, true, reinterpret_cast<UInt8*>(buffer), sizeof buffer))
        return "<none>";
    return buffer;
}

// Registrations outlive the call that makes them and are looked up by identifier alone. The
// resource test uses the same identifier, so each test has to leave it unregistered.
TEST(CfBundleTest, TheRegisteredBundleIsFoundByItsIdentifier)
{
    BundleFolder folder;
    const std::string path = folder.Bundle("Test.driver", kEntries);
    CFStringRef identifier = CFSTR("com.example.bundle-test");
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(identifier), nullptr);

    ASSERT_TRUE(
        StandInRegisterBundle((path + "/").c_str()));  // a trailing slash is the same folder
    // The lookup lends the bundle without giving a reference, so it is not put in a Ref. The URL
    // copied further down is owned and is.
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(identifier);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(CFGetTypeID(bundle), CFBundleGetTypeID());
    EXPECT_TRUE(CFEqual(CFBundleGetIdentifier(bundle), identifier));
    // Compared by pointer, which works because the true element of the plist becomes the one
    // shared kCFBooleanTrue object.
    EXPECT_EQ(CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("AudioServerPlugIn_Network")),
              kCFBooleanTrue);
    EXPECT_EQ(CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("NoSuchKey")), nullptr);
    EXPECT_EQ(CFDictionaryGetCount(CFBundleGetInfoDictionary(bundle)), 3);
    Ref bundleUrl(CFBundleCopyBundleURL(bundle));
    EXPECT_EQ(Path(bundleUrl.as<CFURLRef>()), path);

    // The same folder again counts.
    EXPECT_TRUE(StandInRegisterBundle(path.c_str()));
    // The folder has been registered twice by now, once with a trailing slash and once without, so
    // the first unregistering leaves the same bundle in place and only the second removes it.
    StandInUnregisterBundle(identifier);
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(identifier), bundle);
    StandInUnregisterBundle(identifier);
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(identifier), nullptr);
    StandInUnregisterBundle(identifier);  // one too many does nothing

    // Another folder with the identifier takes it over; the first bundle stays readable.
    ASSERT_TRUE(StandInRegisterBundle(path.c_str()));
    // Both folders carry the same identifier and differ only in their path, so the URL is what
    // tells which of them the lookup returns.
    const std::string other = folder.Bundle("Other.driver", kEntries);
    ASSERT_TRUE(StandInRegisterBundle(other.c_str()));
    CFBundleRef second = CFBundleGetBundleWithIdentifier(identifier);
    Ref secondUrl(CFBundleCopyBundleURL(second));
    EXPECT_EQ(Path(secondUrl.as<CFURLRef>()), other);
    EXPECT_TRUE(CFEqual(CFBundleGetIdentifier(bundle), identifier));
    // One call is enough although two registrations were made since the identifier was last free:
    // the replaced folder's count does not carry over, and the first bundle does not come back.
    StandInUnregisterBundle(identifier);
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(identifier), nullptr);

    // Nothing is registered from a folder without a readable Info.plist or an identifier.
    EXPECT_FALSE(StandInRegisterBundle((path + "/missing").c_str()));
    // This plist parses, but its only key is X, so there is no identifier to register the bundle
    // under.
    EXPECT_FALSE(
        StandInRegisterBundle(folder.Bundle("NoID.driver", "<key>X</key><true/>\n").c_str()));
    // Written directly, since Bundle would wrap the text in a valid plist. The path used next
    // climbs out of Test.driver to reach this sibling folder, so the file is found but cannot be
    // parsed.
    folder.Write("Bad.driver/Contents/Info.plist", "not a plist");
    EXPECT_FALSE(StandInRegisterBundle((path + "/../Bad.driver").c_str()));
    EXPECT_FALSE(StandInRegisterBundle(nullptr));
}

// Files are laid out at the top level, in a plain subfolder and in three localized folders, so
// that each row of the table can succeed or fail for one reason.
TEST(CfBundleTest, ResourcesAreFoundInContentsResources)
{
    BundleFolder folder;
    const std::string path = folder.Bundle("Test.driver", kEntries);
    const std::string resources = path + "/Contents/Resources/";
    folder.Write("Test.driver/Contents/Resources/icon.png", "png");
    folder.Write("Test.driver/Contents/Resources/a b.txt", "spaced");
    folder.Write("Test.driver/Contents/Resources/sub/data.txt", "data");
    folder.Write("Test.driver/Contents/Resources/Base.lproj/base.strings", "base");
    folder.Write("Test.driver/Contents/Resources/fr.lproj/region.strings", "fr");
    folder.Write("Test.driver/Contents/Resources/en.lproj/english.strings", "en");
    // The file inside exists only to create the folder: Inner.bundle is itself the resource looked
    // up, which shows that a folder can be found like a file.
    folder.Write("Test.driver/Contents/Resources/Inner.bundle/Contents/x", "x");
    ASSERT_TRUE(StandInRegisterBundle(path.c_str()));
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(CFSTR("com.example.bundle-test"));
    ASSERT_NE(bundle, nullptr);

    struct Row
    {
        CFStringRef name, type, subDir;
        std::string expected;  // relative to Resources; empty: not found
    };
    // The extension may come with or without its dot, or as part of the name, and an empty type or
    // subfolder counts like a null one. A plain subfolder is searched only when named: "data" is
    // found with "sub" and missed without it. Base.lproj and fr.lproj are searched unasked.
    const Row rows[] = {
        {CFSTR("icon"), CFSTR("png"), nullptr, "icon.png"},
        {CFSTR("icon"), CFSTR(".png"), nullptr, "icon.png"},
        {CFSTR("icon.png"), nullptr, nullptr, "icon.png"},
        {CFSTR("icon.png"), CFSTR(""), CFSTR(""), "icon.png"},
        {CFSTR("a b"), CFSTR("txt"), nullptr, "a b.txt"},
        {CFSTR("data"), CFSTR("txt"), CFSTR("sub"), "sub/data.txt"},
        {CFSTR("base"), CFSTR("strings"), nullptr, "Base.lproj/base.strings"},
        {CFSTR("region"), CFSTR("strings"), nullptr, "fr.lproj/region.strings"},
        {CFSTR("Inner"), CFSTR("bundle"), nullptr, "Inner.bundle"},
        // Not found: in another folder, another localization than the bundle's region, absent,
        // or asked without a name.
        {CFSTR("data"), CFSTR("txt"), nullptr, ""},
        {CFSTR("english"), CFSTR("strings"), nullptr, ""},
        {CFSTR("icon"), CFSTR("jpg"), nullptr, ""},
        {nullptr, CFSTR("png"), nullptr, ""},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.expected.empty() ? std::string("(absent)") : r.expected);
        Ref url(CFBundleCopyResourceURL(bundle, r.name, r.type, r.subDir));
        if (r.expected.empty())
        {
            // No URL is made for a missing resource, so the lookup itself reports absence and the
            // path comparison below is skipped.
            EXPECT_FALSE(url);
            continue;
        }
        ASSERT_TRUE(url);
        EXPECT_EQ(Path(url.as<CFURLRef>()), resources + r.expected);
    }
    // The same file has two spellings: the table compares the decoded path with its space, while
    // the URL string must carry the space as %20.
    Ref spaced(CFBundleCopyResourceURL(bundle, CFSTR("a b"), CFSTR("txt"), nullptr));
    EXPECT_NE(cftest::Utf8(CFURLGetString(spaced.as<CFURLRef>())).find("/a%20b.txt"),
              std::string::npos);
    Ref folderUrl(CFBundleCopyResourcesDirectoryURL(bundle));
    // The URL of a folder ends in a slash but its file-system path does not, which is why a slash
    // is added back before the comparison with resources.
    EXPECT_EQ(cftest::Utf8(CFURLGetString(folderUrl.as<CFURLRef>())).back(), '/');
    EXPECT_EQ(Path(folderUrl.as<CFURLRef>()) + "/", resources);
    StandInUnregisterBundle(CFSTR("com.example.bundle-test"));
}

// Each path goes to a URL and back through both conversion functions, which must agree.
TEST(CfBundleTest, FileUrlsRoundTripTheirPaths)
{
    struct Row
    {
        const char* path;
        bool isDirectory;
        const char* url;
        const char* back;
    };
    // A folder gains a slash in its URL and loses it on the way back, except for the root, which
    // is only a slash. The characters %, # and ? are escaped because they would otherwise start an
    // escape, a fragment or a query. The letter é becomes one escape for each of its two UTF-8
    // bytes.
    const Row rows[] = {
        {"/tmp/x", false, "file:///tmp/x", "/tmp/x"},
        {"/tmp/dir", true, "file:///tmp/dir/", "/tmp/dir"},
        {"/a b/c%d#e?f", false, "file:///a%20b/c%25d%23e%3Ff", "/a b/c%d#e?f"},
        {"/caf\u00E9", false, "file:///caf%C3%A9", "/caf\u00E9"},
        {"/", true, "file:///", "/"},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.path);
        Ref path = cftest::String(r.path);
        Ref url(CFURLCreateWithFileSystemPath(nullptr, path.as<CFStringRef>(), kCFURLPOSIXPathStyle,
                                              r.isDirectory));
        ASSERT_TRUE(url);
        EXPECT_EQ(cftest::Utf8(CFURLGetString(url.as<CFURLRef>())), r.url);
        Ref back(CFURLCopyFileSystemPath(url.as<CFURLRef>(), kCFURLPOSIXPathStyle));
        EXPECT_EQ(cftest::Utf8(back.as<CFStringRef>()), r.back);
        EXPECT_EQ(Path(url.as<CFURLRef>()), r.back);
    }

    // A relative path is taken from the current folder.
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    Ref relative(
        CFURLCreateWithFileSystemPath(nullptr, CFSTR("rel/file"), kCFURLPOSIXPathStyle, false));
    EXPECT_EQ(Path(relative.as<CFURLRef>()), std::string(cwd) + "/rel/file");
    EXPECT_FALSE(
        Ref(CFURLCreateWithFileSystemPath(nullptr, CFSTR("C:\\x"), kCFURLWindowsPathStyle, false)));
    EXPECT_FALSE(
        Ref(CFURLCreateWithFileSystemPath(nullptr, CFSTR(""), kCFURLPOSIXPathStyle, false)));

    // A URL relative to a file URL resolves against its folder only when asked; other schemes
    // and malformed escapes have no path; a short buffer is refused.
    Ref base(CFURLCreateWithFileSystemPath(nullptr, CFSTR("/bundle/Contents/Info.plist"),
                                           kCFURLPOSIXPathStyle, false));
    // The array ends in a NUL that is not part of the URL, so the length passed below is sizeof
    // icon - 1.
    const char icon[] = "Resources/icon%20one.png";
    Ref onBase(CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(icon), sizeof icon - 1,
                                    kCFStringEncodingUTF8, base.as<CFURLRef>()));
    // The relative part replaces the last component of the base, Info.plist, and stays inside
    // Contents. The %20 is decoded in the path.
    EXPECT_EQ(Path(onBase.as<CFURLRef>()), "/bundle/Contents/Resources/icon one.png");
    UInt8 buffer[64];
    EXPECT_FALSE(
        CFURLGetFileSystemRepresentation(onBase.as<CFURLRef>(), false, buffer, sizeof buffer));
    // The path has 27 bytes and needs 28 with its NUL, so five bytes cannot hold it and the call
    // fails instead of cutting it short.
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(base.as<CFURLRef>(), true, buffer, 5));
    // The second text has only one hex digit after the percent sign. The third is well formed but
    // decodes to a NUL, which would end a C path early.
    for (const char* text : {"https://example.invalid/x", "file:///bad%2", "file:///nul%00"})
    {
        Ref url(CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text),
                                     CFIndex(strlen(text)), kCFStringEncodingUTF8, nullptr));
        EXPECT_FALSE(Ref(CFURLCopyFileSystemPath(url.as<CFURLRef>(), kCFURLPOSIXPathStyle)))
            << text;
        EXPECT_EQ(Path(url.as<CFURLRef>()), "<none>") << text;
    }
}

}  // namespace
