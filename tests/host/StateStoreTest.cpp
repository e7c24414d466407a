// The state store: persistence across instances, atomic rewrites, and refusal to touch a file
// it cannot read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "core/CfRef.hpp"
#include "core/HostError.hpp"
#include "product/QuendrelPlugin.hpp"
#include "session/StateStore.hpp"
#include "support/TempFolder.hpp"

namespace halhost
{
namespace
{

namespace fs = std::filesystem;
using quendrel::test::TempFolder;

// Opens StateStore objects on throwaway folders and checks what they read, write, refuse and leave
// on disk. ReadFile looks at the raw bytes of a file and CopyText at a value through a store, so a
// test can tell what was saved from what a store merely holds in memory. Most persistence checks
// write with one store, let it go out of scope and open another on the same folder. The rest
// prepare a file, link, lock or HOME that the store must cope with, and expect a HostError with
// the State code where it cannot.
std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A key that is not stored gives an empty optional, not an empty string: Copy returns null for it,
// and CfStringText turns null into no text.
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
        // The inner scope ends this store before the next one opens, so the values checked
        // afterwards can only have come from the file.
        StateStore store(folder.Path(), "com.example.plugin");
        CfRef<CFStringRef> key = MakeCfString("Paths");
        CfRef<CFStringRef> value = MakeCfString("/Users/me/Apps/Example.app");
        ASSERT_TRUE(store.Write(key.Get(), value.Get()));
        CfRef<CFStringRef> other = MakeCfString("Other");
        ASSERT_TRUE(store.Write(other.Get(), value.Get()));
        // Written first and then deleted, so the later look proves that a deletion reaches the
        // file too.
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
    // The first write creates the file and the next two replace it, which covers both ways a
    // temporary file could be left behind.
    for (const char* text : {"one", "two", "three"})
    {
        CfRef<CFStringRef> value = MakeCfString(text);
        ASSERT_TRUE(store.Write(key.Get(), value.Get()));
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        if (entry.path().filename() != "hal-host.lock")  // the folder's lock, kept while open
            names.push_back(entry.path().filename().string());
    // The whole list is compared: a stray file fails the test just as a missing one would.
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
    // The leftover holds the same key in a truncated plist. Reading "kept" shows that the store
    // loads only the file with the final name.
    StateStore again(folder.Path(), "com.example.plugin");
    EXPECT_EQ(CopyText(again, "K"), "kept");
}

TEST(StateStoreTest, ACorruptFileIsAnErrorNamingItAndStaysAsItWas)
{
    TempFolder folder;
    const auto file = folder / "com.example.plugin.plist";
    // Three ways to be unreadable: not a plist, an empty file, and a well-formed plist whose root
    // is an array instead of a dictionary. An existing empty file is thus an error, unlike a
    // missing one, which simply means nothing is stored yet.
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
        // The bytes are unchanged after the failed open, so the user can still repair the file by
        // hand.
        EXPECT_EQ(ReadFile(file), content);
    }
}

TEST(StateStoreTest, AFolderThatCannotBeCreatedIsAnError)
{
    TempFolder folder;
    // A regular file where a parent folder would have to be makes creating the path fail whatever
    // the user's rights are.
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
    // The identifier becomes a file name, so separators, a leading dot, spaces, the empty string
    // and overlong names are refused. 201 characters are too many; the table does not pin the
    // exact limit.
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
    // The constructor applies the rule itself, so a caller that skipped IsSafeBundleID is still
    // stopped. Unchecked, "../escape" would put escape.plist in the folder's parent, which is
    // where the next line looks.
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
        ASSERT_TRUE(store.Write(key.Get(), value.Get())) << store.LastError().value_or("");
    }
    // A binary property list starts with the eight bytes "bplist00".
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
    // Loading accepts XML as well as binary, although the store itself writes binary.
    StateStore store(folder.Path(), "com.example.plugin");
    EXPECT_EQ(CopyText(store, "Paths"), "/Applications/Q.app");
}

TEST(StateStoreTest, AFolderLockedByAnotherProcessIsWaitedForThenNamed)
{
    TempFolder folder;
    // Another process's lock, as a hal-host writes it: flock held, its pid inside.
    const int other = open((folder / "hal-host.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(other, 0);
    // A flock belongs to the open file, not to the process: a second open of the same path
    // conflicts with it even in this process. That is how one test can play the other hal-host.
    ASSERT_EQ(0, flock(other, LOCK_EX));
    ASSERT_EQ(5, write(other, "4242\n", 5));
    StoreOpening opening;
    // Short, because this lock is not released during the first attempt and the test sits out the
    // whole wait.
    opening.LockWait = std::chrono::milliseconds(100);
    try
    {
        StateStore store(folder.Path(), "com.example.plugin", opening);
        ADD_FAILURE() << "opened a folder another process holds";
    }
    catch (const HostError& e)
    {
        EXPECT_EQ(e.Code(), ExitCode::State);
        // The 4242 can only come from the text in the lock file, as the process really holding the
        // lock is this one.
        EXPECT_NE(std::string(e.what()).find("in use by hal-host process 4242"), std::string::npos)
            << e.what();
    }
    // Released within the wait: the store opens, and two stores of this process share it.
    std::thread release(
        [other]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // The only descriptor of that open file, so closing it drops the lock.
            close(other);
        });
    // Far longer than the 200 ms the lock is still held, so a slow machine does not fail the test.
    opening.LockWait = std::chrono::seconds(60);
    StateStore store(folder.Path(), "com.example.plugin", opening);
    release.join();
    // If each store took a lock of its own, this one would conflict with the first and give up
    // after 60 seconds. It opens because stores of one process share the folder's lock.
    StateStore second(folder.Path(), "com.example.other", opening);
    // The new holder's pid has replaced "4242" completely, with no bytes of the old text left.
    EXPECT_EQ(ReadFile(folder / "hal-host.lock"), std::to_string(getpid()) + "\n");
}

TEST(StateStoreTest, TemporariesOfDeadWritersAreRemovedWhenTheFolderIsOpened)
{
    TempFolder folder;
    // A child that ends at once and is then reaped yields a pid that really existed and no longer
    // does.
    const pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);  // reaped: no such process any more
    // The number at the end of a temporary's name is its writer's pid; opening the folder for
    // writing uses it to tell a dead writer's file from a live one's.
    const auto stale = folder / ("com.example.plugin.plist.tmp." + std::to_string(dead));
    const auto live = folder / ("com.example.plugin.plist.tmp." + std::to_string(getpid()));
    std::ofstream(stale) << "<plist>";
    std::ofstream(live) << "<plist>";
    StoreOpening readOnly;
    readOnly.ReadOnly = true;
    // The reader must come first: a writable store would already have removed the stale file, and
    // the check on the reader would prove nothing.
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
    // A write to a read-only store succeeds but stays in memory; the last line shows that not even
    // the folder was created for it.
    EXPECT_TRUE(store.Write(key.Get(), value.Get()));
    EXPECT_EQ(CopyText(store, "K"), "v") << "the plug-in sees its own write in this process";
    EXPECT_FALSE(fs::exists(missing));
}

// The message of the HostError `open` throws, or "" with a failure when it throws none.
template <typename Open>
std::string Refusal(Open open)
{
    try
    {
        open();
        ADD_FAILURE() << "opened";
    }
    catch (const HostError& e)
    {
        EXPECT_EQ(e.Code(), ExitCode::State);
        return e.what();
    }
    // Reached when nothing was thrown: ADD_FAILURE records the failure but does not leave the
    // function.
    return {};
}

// A stored value of another type than the plug-in writes is one it could not read: the write
// fails saying so, and the file keeps what the user had.
TEST(StateStoreTest, AStoredValueOfAnotherTypeIsKeptAndTheWriteRefused)
{
    TempFolder folder;
    const auto file = folder / "com.example.plugin.plist";
    struct Row
    {
        std::string stored;  // the plist value of "Paths"
        bool written;
        std::string says;
    };
    const Row rows[] = {
        {"<array><string>/Apps/Example.app</string></array>", false, "holds an array"},
        {"<integer>3</integer>", false, "holds a number"},
        {"<dict><key>a</key><string>b</string></dict>", false, "holds a dictionary"},
        {"<true/>", false, "holds a boolean"},
        {"<string>/Apps/Old.app</string>", true, ""},
    };
    for (const Row& row : rows)
    {
        const std::string content =
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
            "<key>Paths</key>" +
            row.stored + "<key>Other</key><string>x</string></dict></plist>";
        // Rewritten before each store opens, since the store loads the file when it is
        // constructed. Truncating drops what the row before left.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        StateStore store(folder.Path(), "com.example.plugin");
        CfRef<CFStringRef> key = MakeCfString("Paths");
        CfRef<CFStringRef> value = MakeCfString("/Apps/New.app");
        EXPECT_EQ(store.Write(key.Get(), value.Get()), row.written) << row.stored;
        if (row.written)
        {
            EXPECT_EQ(CopyText(store, "Paths"), "/Apps/New.app");
            continue;
        }
        // The refused write must not touch the file at all, so the unrelated "Other" entry
        // survives as well.
        EXPECT_EQ(ReadFile(file), content) << row.stored;
        const std::string error = store.LastError().value_or("(none)");
        // For the first row the message must contain: "Paths" holds an array where the plug-in
        // writes a string.
        EXPECT_NE(error.find("\"Paths\" " + row.says + " where the plug-in writes a string"),
                  std::string::npos)
            << error;
        EXPECT_NE(error.find(file.string()), std::string::npos) << error;
    }
}

// A storage file that is a symbolic link is not replaced by a plain file: a writer refuses it
// (the link and its target stay as they were); a reader reads through it.
TEST(StateStoreTest, AStorageFileThatIsALinkIsRefusedToWritersAndReadByReaders)
{
    TempFolder folder;
    // The link gets a folder of its own, so its target lies outside the folder the store works in.
    fs::create_directory(folder / "state");
    const auto real = folder / "kept.plist";
    const std::string content =
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
        "<key>Paths</key><string>/Apps/Example.app</string></dict></plist>";
    std::ofstream(real, std::ios::binary) << content;
    const auto link = folder / "state" / "com.example.plugin.plist";
    fs::create_symlink(real, link);
    const std::string error =
        Refusal([&] { StateStore store(folder / "state", "com.example.plugin"); });
    EXPECT_NE(error.find(link.string() + " is a symbolic link (to " + real.string() + ")"),
              std::string::npos)
        << error;
    // Checked along with the target's content: replacing the file by a rename would turn the link
    // into a plain file and leave the target out of date.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(real), content);
    StoreOpening readOnly;
    readOnly.ReadOnly = true;
    StateStore reader(folder / "state", "com.example.plugin", readOnly);
    EXPECT_EQ(CopyText(reader, "Paths"), "/Apps/Example.app");
}

// State folders are made 0700, parents included; a HOME that does not exist is not made.
TEST(StateStoreTest, FoldersAreMadePrivateAndAMissingHomeIsNotMade)
{
    TempFolder folder;
    const char* before = std::getenv("HOME");
    // Copied before setenv, which may invalidate the pointer getenv returned; from there on
    // `before` serves only to tell whether HOME was set.
    const std::string saved = before != nullptr ? before : "";
    const auto home = folder / "home";
    setenv("HOME", home.c_str(), 1);
    struct Row
    {
        fs::path state;
        std::vector<fs::path> made;  // each 0700; none: refused
    };
    // The first row lies outside HOME, so both missing levels are made. The others are a folder
    // below the missing home and the home itself, and both must be refused.
    const Row rows[] = {
        {folder / "a" / "b", {folder / "a", folder / "a" / "b"}},
        {home / ".local" / "state" / "hal-host", {}},
        {home, {}},
    };
    for (const Row& row : rows)
    {
        if (row.made.empty())
        {
            const std::string error =
                Refusal([&] { StateStore store(row.state, "com.example.plugin"); });
            EXPECT_NE(error.find("the home folder " + home.string() + " (HOME) does not exist"),
                      std::string::npos)
                << error;
            // The refusal comes before anything is created, so no part of the path is left behind.
            EXPECT_FALSE(fs::exists(home)) << row.state;
            continue;
        }
        StateStore store(row.state, "com.example.plugin");
        for (const fs::path& made : row.made)
        {
            struct stat info
            {
            };
            ASSERT_EQ(stat(made.c_str(), &info), 0) << made;
            // The mask keeps the permission bits and drops the file type that st_mode also
            // carries.
            EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
        }
    }
    // Once HOME is there, below it is made as anywhere.
    fs::create_directory(home);
    StateStore store(home / ".local" / "state" / "hal-host", "com.example.plugin");
    EXPECT_TRUE(fs::is_directory(home / ".local" / "state" / "hal-host"));
    // An unset HOME is unset again rather than made empty, so later tests see the environment as
    // it was.
    if (before != nullptr)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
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
    // A directory in place of the lock file cannot be opened for writing by anyone, root included,
    // whereas permission bits would not stop root.
    fs::create_directory(folder / "hal-host.lock");
    // Without the option the same folder is refused as soon as it is opened.
    EXPECT_THROW(StateStore(folder.Path(), "com.example.plugin"), HostError);
    StoreOpening opening;
    opening.WritableWhenWritten = true;
    {
        StateStore store(folder.Path(), "com.example.plugin", opening);
        EXPECT_EQ(CopyText(store, "Paths"), "/Apps/Example.app");
        CfRef<CFStringRef> value = MakeCfString("/Apps/Other.app");
        EXPECT_FALSE(store.Write(key.Get(), value.Get()));
        const std::string error = store.LastError().value_or("(none)");
        EXPECT_NE(error.find("hal-host.lock"), std::string::npos) << error;
        // Deleting counts as a write and fails the same way; the value read next shows that
        // neither attempt changed what the store holds in memory.
        EXPECT_FALSE(store.Delete(key.Get()));
        EXPECT_EQ(CopyText(store, "Paths"), "/Apps/Example.app");
    }
    // A fresh store reads the file again, which shows that the failed attempts did not change it
    // on disk either.
    StateStore again(folder.Path(), "com.example.plugin", opening);
    EXPECT_EQ(CopyText(again, "Paths"), "/Apps/Example.app");
}

TEST(StateStoreTest, NoFolderAtAllIsRefusedSayingWhatToSet)
{
    try
    {
        // An empty path means no folder was given: the store refuses it and does not fall back to
        // the current directory.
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
