// The state store: persistence across instances, atomic rewrites, and refusal to touch a file
// it cannot read.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/CfRef.hpp"
#include "core/HostError.hpp"
#include "product/Product.hpp"
#include "session/StateStore.hpp"
#include "support/TempFolder.hpp"

namespace halhost
{
namespace
{

using quendrel::test::TempFolder;

std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::optional<std::string> CopyText(const StateStore& store, const char* key)
{
    CfRef<CFStringRef> cfKey = MakeCfString(key);
    CfRef<CFPropertyListRef> value(store.Copy(cfKey.Get()));
    return CfStringText(value.Get());
}

TEST(StateStoreTest, ValuesSurviveANewStoreOnTheSameFolder)
{
    TempFolder folder;
    {
        StateStore store(folder.Path(), "com.example.plugin");
        CfRef<CFStringRef> key = MakeCfString("Paths");
        CfRef<CFStringRef> value = MakeCfString("/Users/me/Apps/Example.app");
        ASSERT_TRUE(store.Write(key.Get(), value.Get()));
        CfRef<CFStringRef> other = MakeCfString("Other");
        ASSERT_TRUE(store.Write(other.Get(), value.Get()));
        ASSERT_TRUE(store.Delete(other.Get()));
    }
    StateStore again(folder.Path(), "com.example.plugin");
    EXPECT_EQ(CopyText(again, "Paths"), "/Users/me/Apps/Example.app");
    EXPECT_FALSE(CopyText(again, "Other"));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "com.example.plugin.plist"));
    // One plug-in's keys are not another's.
    StateStore stranger(folder.Path(), "com.example.other");
    EXPECT_FALSE(CopyText(stranger, "Paths"));
}

TEST(StateStoreTest, AMissingKeyCopiesAsNull)
{
    TempFolder folder;
    StateStore store(folder.Path(), "com.example.plugin");
    CfRef<CFStringRef> key = MakeCfString("Nothing");
    EXPECT_EQ(store.Copy(key.Get()), nullptr);
}

TEST(StateStoreTest, RewritesLeaveNoTemporaryFiles)
{
    TempFolder folder;
    StateStore store(folder.Path(), "com.example.plugin");
    CfRef<CFStringRef> key = MakeCfString("K");
    for (const char* text : {"one", "two", "three"})
    {
        CfRef<CFStringRef> value = MakeCfString(text);
        ASSERT_TRUE(store.Write(key.Get(), value.Get()));
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"com.example.plugin.plist"});
}

TEST(StateStoreTest, ALeftoverTemporaryFileFromACrashDoesNotMatter)
{
    TempFolder folder;
    {
        StateStore store(folder.Path(), "com.example.plugin");
        CfRef<CFStringRef> key = MakeCfString("K");
        CfRef<CFStringRef> value = MakeCfString("kept");
        ASSERT_TRUE(store.Write(key.Get(), value.Get()));
    }
    // What a crash between write and rename leaves behind.
    std::ofstream(folder / "com.example.plugin.plist.tmp.1") << "<plist><dict><key>K</key>";
    StateStore again(folder.Path(), "com.example.plugin");
    EXPECT_EQ(CopyText(again, "K"), "kept");
}

TEST(StateStoreTest, ACorruptFileIsAnErrorNamingItAndStaysAsItWas)
{
    TempFolder folder;
    const auto file = folder / "com.example.plugin.plist";
    for (const std::string& content :
         {std::string("not a property list"), std::string(""),
          std::string("<?xml version=\"1.0\"?><plist><array/></plist>")})
    {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        try
        {
            StateStore store(folder.Path(), "com.example.plugin");
            ADD_FAILURE() << "loaded \"" << content << "\"";
        }
        catch (const HostError& e)
        {
            EXPECT_EQ(e.Code(), ExitCode::State);
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
        }
        EXPECT_EQ(ReadFile(file), content);
    }
}

TEST(StateStoreTest, AFolderThatCannotBeCreatedIsAnError)
{
    TempFolder folder;
    std::ofstream(folder / "a-file") << "x";
    try
    {
        StateStore store(folder / "a-file" / "state", "com.example.plugin");
        ADD_FAILURE() << "opened a folder below a file";
    }
    catch (const HostError& e)
    {
        EXPECT_EQ(e.Code(), ExitCode::State);
        EXPECT_NE(std::string(e.what()).find("a-file"), std::string::npos) << e.what();
    }
}

TEST(StateStoreTest, OnlyPlainIdentifiersNameAFile)
{
    struct Row
    {
        std::string id;
        bool ok;
    };
    const Row rows[] = {
        {product::kPluginBundleID, true},
        {"a_b-c.1", true},
        {"", false},
        {"../../etc/passwd", false},
        {".hidden", false},
        {"a/b", false},
        {"with space", false},
        {std::string(201, 'a'), false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(IsSafeBundleID(row.id), row.ok) << row.id;
    TempFolder folder;
    EXPECT_THROW(StateStore(folder.Path(), "../escape"), HostError);
    EXPECT_FALSE(std::filesystem::exists(folder.Path().parent_path() / "escape.plist"));
}

}  // namespace
}  // namespace halhost
