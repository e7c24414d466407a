// ProbeAppBundle against real bundles in a temporary folder (an Info.plist of each kind the
// probe meets: XML and binary, ours and others, malformed), and its errno paths through
// scripted POSIX calls.
#include <gtest/gtest.h>

#include <CoreFoundation/CoreFoundation.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "FakeFileCalls.hpp"
#include "presence/DiskProbes.hpp"
#include "support/TempFolder.hpp"

namespace quendrel
{
namespace
{

using test::InfoPlistWithID;
using test::ScriptedFileCalls;
using test::TempFolder;
using test::XmlPlist;

// The identifier as the probe must match it, byte by byte: written out, not taken from the
// product table the probe reads.
const std::string kOurID = "com.tallowmere.mic";

// The bytes of a binary property list of the value, written by the CF stand-in.
std::string BinaryBytes(CFPropertyListRef value)
{
    // The Create function hands over a reference, so the data must be released here. It returns
    // null when the value can't be written as a binary list.
    CFDataRef data = CFPropertyListCreateData(kCFAllocatorDefault, value,
                                              kCFPropertyListBinaryFormat_v1_0, 0, nullptr);
    std::string bytes;
    // Failure leaves the string empty. An empty Info.plist probes as Inconclusive, so a row
    // expecting Present or Absent would then fail visibly.
    if (data != nullptr)
    {
        // The length is passed explicitly because a binary list holds zero bytes, at which a plain
        // C string copy would stop.
        bytes.assign(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                     static_cast<std::size_t>(CFDataGetLength(data)));
        CFRelease(data);
    }
    return bytes;
}

// A binary property list {CFBundleIdentifier: identifier}.
std::string BinaryInfoPlistWithID(const char* identifier)
{
    CFStringRef key = CFSTR("CFBundleIdentifier");
    // The identifier must be valid UTF-8, or no string is created. A non-ASCII one such as
    // "org.example.\xc3\xa9" is stored in the binary list as UTF-16, which gives the probe a
    // second encoding to read.
    CFStringRef value =
        CFStringCreateWithCString(kCFAllocatorDefault, identifier, kCFStringEncodingUTF8);
    const void* keys[] = {key};
    const void* values[] = {value};
    // The type callbacks make the dictionary retain its key and value, so the reference held in
    // value is still ours to release afterwards. The key is a CFSTR constant and needs no release.
    CFDictionaryRef dict =
        CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                           &kCFTypeDictionaryValueCallBacks);
    std::string bytes = BinaryBytes(dict);
    CFRelease(dict);
    CFRelease(value);
    return bytes;
}

// A binary property list whose top level is an array holding our identifier.
std::string BinaryArrayWithOurID()
{
    const void* values[] = {CFSTR("com.tallowmere.mic")};
    // Only the array is released below: its one element is a constant string. The root is a valid
    // list but no dictionary, so the identifier inside must not count.
    CFArrayRef array = CFArrayCreate(kCFAllocatorDefault, values, 1, &kCFTypeArrayCallBacks);
    std::string bytes = BinaryBytes(array);
    CFRelease(array);
    return bytes;
}

// A binary list without its last byte (part of the trailer); an XML one cut just after the
// identifier, its closing tags gone.
std::string CutShort(const std::string& bytes)
{
    // The closing tag tells the two formats apart: XML is cut where the first one begins, and
    // bytes without one lose their last byte. Empty input stays empty, since size() - 1 wraps
    // round and substr clips the count.
    const std::size_t close = bytes.find("</dict>");
    return bytes.substr(0, close != std::string::npos ? close : bytes.size() - 1);
}

// An Info.plist with our identifier, padded to exactly the given size.
std::string PaddedInfoPlist(std::size_t size)
{
    const std::string head =
        "<key>CFBundleIdentifier</key><string>" + kOurID + "</string>\n<key>Padding</key><string>";
    const std::string tail = "</string>\n";
    // Measures the list with empty padding, wrapper included. If that came to 300 bytes, a request
    // for 1000 would add 700 letters. The size asked for must not be below this one, as the
    // subtraction is unsigned.
    const std::size_t fixed = XmlPlist(head + tail).size();
    return XmlPlist(head + std::string(size - fixed, 'x') + tail);
}

// Absent needs an identifier that was read in full and is not ours; anything that prevents such a
// reading is Inconclusive. That is why a damaged list naming another app is Inconclusive too, even
// when the identifier itself survives the cut.
TEST(BundleProbeTest, ReadsTheIdentifier)
{
    struct Row
    {
        const char* what;
        std::string infoPlist;
        Presence expected;
    };
    // The near misses rule out looser matching: a longer identifier fails a prefix test, a
    // shortened one must not pass, and capitals must not be folded. The 255 and 256 byte rows sit
    // on either side of the longest identifier the probe takes in.
    const Row rows[] = {
        {"ours", InfoPlistWithID(kOurID), Presence::Present},
        {"camtest", InfoPlistWithID("com.tallowmere.mic.camtest"), Presence::Present},
        {"binary, ours", BinaryInfoPlistWithID("com.tallowmere.mic"), Presence::Present},
        {"binary, other", BinaryInfoPlistWithID("org.example.app"), Presence::Absent},
        {"longer than ours", InfoPlistWithID("com.tallowmere.mic.camtest.x"), Presence::Absent},
        {"ours cut short", InfoPlistWithID("com.tallowmere.mi"), Presence::Absent},
        {"capitals", InfoPlistWithID("COM.TALLOWMERE.MIC"), Presence::Absent},
        {"non-ASCII", InfoPlistWithID("com.tallowmere.mic.\xc3\xa9"), Presence::Absent},
        {"255 bytes fit", InfoPlistWithID(std::string(255, 'a')), Presence::Absent},
        {"256 bytes do not", InfoPlistWithID(std::string(256, 'a')), Presence::Inconclusive},
        {"a number", XmlPlist("<key>CFBundleIdentifier</key><integer>7</integer>\n"),
         Presence::Inconclusive},
        {"empty string", InfoPlistWithID(""), Presence::Inconclusive},
        {"no identifier", XmlPlist("<key>CFBundleName</key><string>Q</string>\n"),
         Presence::Inconclusive},
        {"only nested",
         XmlPlist("<key>Inner</key><dict><key>CFBundleIdentifier</key>"
                  "<string>com.tallowmere.mic</string></dict>\n"),
         Presence::Inconclusive},
        {"array root",
         "<plist version=\"1.0\"><array><string>com.tallowmere.mic</string>"
         "</array></plist>",
         Presence::Inconclusive},
        {"binary, other, non-ASCII (UTF-16)", BinaryInfoPlistWithID("org.example.\xc3\xa9"),
         Presence::Absent},
        {"binary, array root", BinaryArrayWithOurID(), Presence::Inconclusive},
        {"binary, ours, cut short", CutShort(BinaryInfoPlistWithID("com.tallowmere.mic")),
         Presence::Inconclusive},
        {"binary, other, cut short", CutShort(BinaryInfoPlistWithID("org.example.app")),
         Presence::Inconclusive},
        {"XML, ours, cut short", CutShort(InfoPlistWithID(kOurID)), Presence::Inconclusive},
        {"XML, other, cut short", CutShort(InfoPlistWithID("org.example.app")),
         Presence::Inconclusive},
        {"XML, an unknown tag",
         XmlPlist("<key>CFBundleIdentifier</key><strng>com.tallowmere.mic</strng>\n"),
         Presence::Inconclusive},
        {"not a plist", "CFBundleIdentifier = com.tallowmere.mic", Presence::Inconclusive},
        {"empty file", "", Presence::Inconclusive},
    };
    TempFolder folder;
    int n = 0;
    for (const Row& row : rows)
    {
        // The counter gives each row a bundle of its own (b0.app, b1.app and so on), so no row
        // reads a list left by the one before.
        const std::string bundle =
            folder.MakeBundle("b" + std::to_string(n++) + ".app", row.infoPlist);
        EXPECT_EQ(row.expected, ProbeAppBundle(bundle)) << row.what;
    }
}

TEST(BundleProbeTest, FollowsTheBundleLayout)
{
    TempFolder folder;
    const std::string good = folder.MakeBundle("Good.app", InfoPlistWithID(kOurID));
    // Gives the bundle a folder but no Contents, so the path to Info.plist breaks off half-way and
    // the answer is Absent.
    folder.WriteFile("NoContents.app/Resources/x", "");
    const std::string plainFile = folder.WriteFile("File.app", "not a folder");
    // Here Info.plist exists but is a folder. Something is there that can't be read as a list,
    // hence Inconclusive and not Absent.
    std::filesystem::create_directories((folder / "DirPlist.app/Contents/Info.plist").string());
    // The placeholder file brings Contents into being; create_symlink makes no parent folders.
    folder.WriteFile("Linked.app/Contents/x", "");
    std::filesystem::create_symlink(good + "/Contents/Info.plist",
                                    (folder / "Linked.app/Contents/Info.plist").string());
    folder.WriteFile("Dangling.app/Contents/x", "");
    // The target is never created. Opening follows the link and finds nothing, so this counts as
    // Absent although the link itself exists.
    std::filesystem::create_symlink((folder / "gone").string(),
                                    (folder / "Dangling.app/Contents/Info.plist").string());
    std::filesystem::create_directory_symlink(good, (folder / "Alias.app").string());

    struct Row
    {
        std::string bundle;
        Presence expected;
    };
    const Row rows[] = {
        {good, Presence::Present},
        {good + "/", Presence::Present},  // the double slash is fine
        {(folder / "Alias.app").string(), Presence::Present},
        {(folder / "Linked.app").string(), Presence::Present},
        {(folder / "Missing.app").string(), Presence::Absent},
        {(folder / "NoContents.app").string(), Presence::Absent},
        {plainFile, Presence::Absent},
        {(folder / "Dangling.app").string(), Presence::Absent},
        {(folder / "DirPlist.app").string(), Presence::Inconclusive},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.expected, ProbeAppBundle(row.bundle)) << row.bundle;
}

TEST(BundleProbeTest, ParsesUpToTheSizeLimitAndNoMore)
{
    TempFolder folder;
    // The two lists differ by a single byte of padding, which pins the limit as inclusive: exactly
    // kLargestInfoPlist bytes are still parsed.
    const std::string exact = PaddedInfoPlist(kLargestInfoPlist);
    const std::string over = PaddedInfoPlist(kLargestInfoPlist + 1);
    ASSERT_EQ(kLargestInfoPlist, exact.size());
    ASSERT_EQ(kLargestInfoPlist + 1, over.size());
    EXPECT_EQ(Presence::Present, ProbeAppBundle(folder.MakeBundle("Exact.app", exact)));
    // Still a valid list with our identifier: only the size makes it Inconclusive.
    EXPECT_EQ(Presence::Inconclusive, ProbeAppBundle(folder.MakeBundle("Over.app", over)));

    // Reading stops after the chunk that crosses the limit.
    ScriptedFileCalls calls;
    const std::string huge = folder.MakeBundle("Huge.app", PaddedInfoPlist(3 * 1048576));
    EXPECT_EQ(Presence::Inconclusive, ProbeAppBundleWith(huge, calls));
    // Counts reads of 16384 bytes: those that fill the limit, plus the one that crosses it.
    // Reading all 3 * 1048576 bytes would take 192 such reads, so the count shows that the probe
    // gave up early.
    EXPECT_EQ(static_cast<int>(kLargestInfoPlist / 16384) + 1, calls.Reads);
    EXPECT_EQ(1, calls.Closes);
}

TEST(BundleProbeTest, AFifoIsInconclusiveAndDoesNotBlock)
{
    TempFolder folder;
    folder.WriteFile("Fifo.app/Contents/x", "");
    const std::string fifo = (folder / "Fifo.app/Contents/Info.plist").string();
    // A plain open for reading waits on a FIFO until a writer appears, and none does here.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));

    // Runs on a thread of its own so that a blocked probe becomes a test failure and not a hung
    // run.
    auto probe = std::async(std::launch::async,
                            [&] { return ProbeAppBundle((folder / "Fifo.app").string()); });
    // The 30 seconds are only a guard; a probe that returns ends the wait at once. On a timeout
    // the reader must still be freed, because get() below waits for it without limit.
    if (probe.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    {
        ADD_FAILURE() << "the probe blocked on a FIFO";
        // Free the blocked reader: a writer that opens and closes gives it end of file.
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // With O_NONBLOCK the open fails at once if nobody is reading any more, for example when
        // the probe returned just after the timeout. There is then nothing to close.
        if (writer >= 0)
            close(writer);
    }
    EXPECT_EQ(Presence::Inconclusive, probe.get());
}

TEST(BundleProbeTest, ADeviceNodeIsNotRead)
{
    TempFolder folder;
    folder.WriteFile("Dev.app/Contents/x", "");
    // /dev/zero never reaches end of file, and the probe gets to it through a link, so it has to
    // judge the target and not the link.
    std::filesystem::create_symlink("/dev/zero", (folder / "Dev.app/Contents/Info.plist").string());
    ScriptedFileCalls calls;
    EXPECT_EQ(Presence::Inconclusive, ProbeAppBundleWith((folder / "Dev.app").string(), calls));
    EXPECT_EQ(0, calls.Reads);
    // Compares the two counts with each other, so the check holds whether the node was opened and
    // then turned down or never opened.
    EXPECT_EQ(calls.Opens, calls.Closes);
}

TEST(BundleProbeTest, MapsErrnoOfOpenAndRead)
{
    struct Row
    {
        const char* what;
        int openErrno;                // 0: open passes through
        std::vector<int> readErrnos;  // failures before reads pass through
        Presence expected;
    };
    // EPERM and EACCES must stay apart: the watcher never asks again after Denied, while
    // Inconclusive is probed anew. An interrupted read is retried but an interrupted open is not.
    // In the row EINTR then EPERM, the first read is repeated and the second failure decides.
    const Row rows[] = {
        {"open ENOENT", ENOENT, {}, Presence::Absent},
        {"open ENOTDIR", ENOTDIR, {}, Presence::Absent},
        {"open EPERM", EPERM, {}, Presence::Denied},
        {"open EACCES", EACCES, {}, Presence::Inconclusive},
        {"open EIO", EIO, {}, Presence::Inconclusive},
        {"open EINTR", EINTR, {}, Presence::Inconclusive},
        {"read EINTR is retried", 0, {EINTR, EINTR, EINTR}, Presence::Present},
        {"read EPERM", 0, {EPERM}, Presence::Denied},
        {"read EINTR then EPERM", 0, {EINTR, EPERM}, Presence::Denied},
        {"read EIO", 0, {EIO}, Presence::Inconclusive},
        {"read EACCES", 0, {EACCES}, Presence::Inconclusive},
        {"read EAGAIN", 0, {EAGAIN}, Presence::Inconclusive},
    };
    TempFolder folder;
    // One good bundle serves all rows, so without a scripted failure the answer is Present and the
    // errno alone accounts for any other.
    const std::string bundle = folder.MakeBundle("Quendrel.app", InfoPlistWithID(kOurID));
    for (const Row& row : rows)
    {
        // Made anew for each row, so that neither counts nor unused failures carry over.
        ScriptedFileCalls calls;
        if (row.openErrno != 0)
            calls.OpenErrnoBySuffix["/Info.plist"] = row.openErrno;
        calls.ReadErrnos.assign(row.readErrnos.begin(), row.readErrnos.end());
        EXPECT_EQ(row.expected, ProbeAppBundleWith(bundle, calls)) << row.what;
        // Holds on the failing reads as well: the descriptor must be closed on each way out, or a
        // watcher polling for days would run out of them.
        EXPECT_EQ(calls.Opens, calls.Closes) << row.what;
        // Where open passes through, a single open must do, so read retries go on with the same
        // descriptor.
        if (row.openErrno == 0)
        {
            EXPECT_EQ(1, calls.Opens) << row.what;
        }
    }
}

}  // namespace
}  // namespace quendrel
