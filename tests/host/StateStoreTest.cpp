// The state store: persistence across instances, atomic rewrites, and refusal to touch a file
// it cannot read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "core/CfRef.hpp"
#include "core/HostError.hpp"
#include "product/Product.hpp"
#include "session/StateStore.hpp"
#include "support/TempFolder.hpp"

namespace halhost
{
namespace
{

namespace fs = std::filesystem;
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
        if (entry.path().filename() != "hal-host.lock")  // the folder's lock, kept while open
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

TEST(StateStoreTest, TheFileIsABinaryPropertyListThatHoldsAnyString)
{
    TempFolder folder;
    // XML 1.0 cannot carry these bytes; the platform's preference files are binary.
    const std::string hostile = "/Volumes/a\x01b\x1b[31mc.app";
    {
        StateStore store(folder.Path(), "com.example.plugin");
        CfRef<CFStringRef> key = MakeCfString("Paths");
        CfRef<CFStringRef> value = MakeCfString(hostile);
        ASSERT_TRUE(store.Write(key.Get(), value.Get())) << store.LastError();
    }
    EXPECT_EQ(ReadFile(folder / "com.example.plugin.plist").substr(0, 8), "bplist00");
    StateStore again(folder.Path(), "com.example.plugin");
    EXPECT_EQ(CopyText(again, "Paths"), hostile);
}

TEST(StateStoreTest, AnXmlFileOfAnEarlierHostStillLoads)
{
    TempFolder folder;
    std::ofstream(folder / "com.example.plugin.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>Paths</key><string>/Applications/Q.app</string></dict></plist>\n";
    StateStore store(folder.Path(), "com.example.plugin");
    EXPECT_EQ(CopyText(store, "Paths"), "/Applications/Q.app");
}

TEST(StateStoreTest, AFolderLockedByAnotherProcessIsWaitedForThenNamed)
{
    TempFolder folder;
    // Another process's lock, as a hal-host writes it: flock held, its pid inside.
    const int other = open((folder / "hal-host.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(0, flock(other, LOCK_EX));
    ASSERT_EQ(5, write(other, "4242\n", 5));
    StoreOpening opening;
    opening.LockWait = std::chrono::milliseconds(100);
    try
    {
        StateStore store(folder.Path(), "com.example.plugin", opening);
        ADD_FAILURE() << "opened a folder another process holds";
    }
    catch (const HostError& e)
    {
        EXPECT_EQ(e.Code(), ExitCode::State);
        EXPECT_NE(std::string(e.what()).find("in use by hal-host process 4242"), std::string::npos)
            << e.what();
    }
    // Released within the wait: the store opens, and two stores of this process share it.
    std::thread release(
        [other]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            close(other);
        });
    opening.LockWait = std::chrono::seconds(60);
    StateStore store(folder.Path(), "com.example.plugin", opening);
    release.join();
    StateStore second(folder.Path(), "com.example.other", opening);
    EXPECT_EQ(ReadFile(folder / "hal-host.lock"), std::to_string(getpid()) + "\n");
}

TEST(StateStoreTest, TemporariesOfDeadWritersAreRemovedWhenTheFolderIsOpened)
{
    TempFolder folder;
    const pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);  // reaped: no such process any more
    const auto stale = folder / ("com.example.plugin.plist.tmp." + std::to_string(dead));
    const auto live = folder / ("com.example.plugin.plist.tmp." + std::to_string(getpid()));
    std::ofstream(stale) << "<plist>";
    std::ofstream(live) << "<plist>";
    StoreOpening readOnly;
    readOnly.ReadOnly = true;
    StateStore reader(folder.Path(), "com.example.plugin", readOnly);
    EXPECT_TRUE(fs::exists(stale)) << "a reader leaves the folder as it is";
    StateStore store(folder.Path(), "com.example.plugin");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live)) << "a live writer's file is its own";
}

TEST(StateStoreTest, AReadOnlyStoreNeedsNoFolderAndStoresNothing)
{
    TempFolder folder;
    StoreOpening readOnly;
    readOnly.ReadOnly = true;
    const auto missing = folder / "not" / "there";
    StateStore store(missing, "com.example.plugin", readOnly);
    CfRef<CFStringRef> key = MakeCfString("K");
    CfRef<CFStringRef> value = MakeCfString("v");
    EXPECT_TRUE(store.Write(key.Get(), value.Get()));
    EXPECT_EQ(CopyText(store, "K"), "v") << "the plug-in sees its own write in this process";
    EXPECT_FALSE(fs::exists(missing));
}

// A store opened for a write that may never come: a folder that cannot serve a writer (here
// its lock cannot be made) still reads, and only a write attempted fails, saying why.
TEST(StateStoreTest, AStoreWritableWhenWrittenFailsOnlyTheWrite)
{
    TempFolder folder;
    CfRef<CFStringRef> key = MakeCfString("Paths");
    {
        StateStore writer(folder.Path(), "com.example.plugin");
        CfRef<CFStringRef> value = MakeCfString("/Apps/Example.app");
        ASSERT_TRUE(writer.Write(key.Get(), value.Get()));
    }
    fs::remove(folder / "hal-host.lock");
    fs::create_directory(folder / "hal-host.lock");
    EXPECT_THROW(StateStore(folder.Path(), "com.example.plugin"), HostError);
    StoreOpening opening;
    opening.WritableWhenWritten = true;
    {
        StateStore store(folder.Path(), "com.example.plugin", opening);
        EXPECT_EQ(CopyText(store, "Paths"), "/Apps/Example.app");
        CfRef<CFStringRef> value = MakeCfString("/Apps/Other.app");
        EXPECT_FALSE(store.Write(key.Get(), value.Get()));
        EXPECT_NE(store.LastError().find("hal-host.lock"), std::string::npos) << store.LastError();
        EXPECT_FALSE(store.Delete(key.Get()));
        EXPECT_EQ(CopyText(store, "Paths"), "/Apps/Example.app");
    }
    StateStore again(folder.Path(), "com.example.plugin", opening);
    EXPECT_EQ(CopyText(again, "Paths"), "/Apps/Example.app");
}

TEST(StateStoreTest, NoFolderAtAllIsRefusedSayingWhatToSet)
{
    try
    {
        StateStore store({}, "com.example.plugin");
        ADD_FAILURE() << "opened no folder";
    }
    catch (const HostError& e)
    {
        EXPECT_EQ(e.Code(), ExitCode::State);
        EXPECT_NE(std::string(e.what()).find("set --state or HOME"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace halhost
