// The disk probes apart from the bundle reader (BundleProbeTest, PlistCorpusTest): the
// identifier match, ScanApplications over temporary folders and its errno paths through
// scripted calls, and DiskProbe.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "FakeFileCalls.hpp"
#include "presence/DiskProbes.hpp"
#include "product/ProductTable.hpp"
#include "support/TempFolder.hpp"

namespace quendrel
{
namespace
{

using test::InfoPlistWithID;
using test::ScriptedFileCalls;
using test::TempFolder;

// Read from the product table, so every plist built here follows the table; the identifier rows
// below are spelled out and do not.
const std::string kOurID = product::kCompanionBundleIDs[0];

// A readable plist with a foreign identifier makes a bundle Absent; text that cannot be parsed
// leaves it Inconclusive.
const std::string kOther = InfoPlistWithID("org.example.other");
const std::string kBroken = "not a property list";

Presence Scan(const TempFolder& folder)
{
    return ScanApplications(folder.Path().c_str(), "Quendrel");
}

// The match takes the whole string and respects case. Each near miss is one edit from a real
// identifier or differs only in case, so a prefix test in either direction would fail a row.
TEST(BundleIdentifierTest, MatchesOnlyOurTwoIdentifiers)
{
    struct Row
    {
        // A std::string, not a char pointer, so the row with an embedded NUL keeps all 19
        // characters (18 of the identifier plus the NUL) and must not pass as the 18-character
        // one.
        std::string identifier;
        bool ours;
    };
    const Row rows[] = {
        {"com.tallowmere.mic", true},
        {"com.tallowmere.mic.camtest", true},
        {"com.tallowmere.mic.", false},
        {"com.tallowmere.mi", false},
        {"com.tallowmere.mic.camtes", false},
        {"com.tallowmere.mic.camtest2", false},
        {"COM.TALLOWMERE.MIC", false},
        {"com.tallowmere.mic ", false},
        {std::string("com.tallowmere.mic\0", 19), false},
        {"", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.ours, IsOurAppBundleID(row.identifier)) << row.identifier;
}

// Every plist here carries our identifier, so the result depends only on whether an entry was
// taken as a candidate: a directory whose name starts with the prefix and ends in .app, both
// compared without case.
TEST(ApplicationsScanTest, PicksCandidatesByTypeAndName)
{
    struct Row
    {
        const char* what;
        std::vector<std::string> bundles;  // folders holding our Info.plist
        std::vector<std::string> files;    // regular files
        Presence expected;
    };
    // The too-short row guards against overlap: the prefix has 8 characters and .app has 4, so a
    // name needs at least 12, and "Quendrel.ap" has 11.
    const Row rows[] = {
        {"empty folder", {}, {}, Presence::Absent},
        {"exact name", {"Quendrel.app"}, {}, Presence::Present},
        {"capitals", {"QUENDREL.APP"}, {}, Presence::Present},
        {"longer name", {"quendrel beta.App"}, {}, Presence::Present},
        {"no suffix", {"Quendrel"}, {}, Presence::Absent},
        {"prefix not at start", {"MyQuendrel.app"}, {}, Presence::Absent},
        {"too short for prefix and suffix", {"Quendrel.ap"}, {}, Presence::Absent},
        {"a regular file is no candidate", {}, {"Quendrel.app"}, Presence::Absent},
        {"nested deeper is not seen", {"Sub/Quendrel.app"}, {}, Presence::Absent},
    };
    for (const Row& row : rows)
    {
        // A new folder for each row, since a bundle left from an earlier row would turn an Absent
        // row Present.
        TempFolder folder;
        for (const std::string& name : row.bundles)
            folder.MakeBundle(name, InfoPlistWithID(kOurID));
        for (const std::string& name : row.files)
            folder.WriteFile(name, InfoPlistWithID(kOurID));
        EXPECT_EQ(row.expected, Scan(folder)) << row.what;
    }
}

TEST(ApplicationsScanTest, FoldsTheCandidatesResults)
{
    struct Row
    {
        const char* what;
        std::vector<std::pair<std::string, std::string>> bundles;  // name, Info.plist
        Presence expected;
    };
    // Directory order is not fixed, so each result must hold whichever bundle is read first: ours
    // outweighs doubt, and doubt outweighs a foreign identifier.
    const Row rows[] = {
        {"other identifiers",
         {{"Quendrel.app", kOther}, {"Quendrel 2.app", kOther}},
         Presence::Absent},
        {"doubt next to ours",
         {{"Quendrel A.app", kBroken}, {"Quendrel B.app", InfoPlistWithID(kOurID)}},
         Presence::Present},
        {"doubt next to another",
         {{"Quendrel A.app", kBroken}, {"Quendrel B.app", kOther}},
         Presence::Inconclusive},
    };
    for (const Row& row : rows)
    {
        TempFolder folder;
        for (const auto& [name, plist] : row.bundles)
            folder.MakeBundle(name, plist);
        EXPECT_EQ(row.expected, Scan(folder)) << row.what;
    }
}

// The link's own name makes it a candidate; the target is called Real.app and lies in another
// folder, so only following the link can find it.
TEST(ApplicationsScanTest, FollowsSymbolicLinks)
{
    TempFolder elsewhere;
    const std::string bundle = elsewhere.MakeBundle("Real.app", InfoPlistWithID(kOurID));
    TempFolder folder;
    std::filesystem::create_directory_symlink(bundle, (folder / "Quendrel.app").string());
    EXPECT_EQ(Presence::Present, Scan(folder));
}

TEST(ApplicationsScanTest, StopsAtTheFirstPresent)
{
    TempFolder folder;
    for (const char* name : {"Quendrel 1.app", "Quendrel 2.app", "Quendrel 3.app"})
        folder.MakeBundle(name, InfoPlistWithID(kOurID));
    ScriptedFileCalls calls;
    EXPECT_EQ(Presence::Present, ScanApplicationsWith(folder.Path().c_str(), "Quendrel", calls));
    // All three bundles are ours, so whichever comes first settles the scan and one plist is
    // opened. The two close counts show that the early return still releases the file and the
    // directory.
    EXPECT_EQ(1, calls.Opens);
    EXPECT_EQ(1, calls.Closes);
    EXPECT_EQ(1, calls.CloseDirs);
}

TEST(ApplicationsScanTest, ADeniedCandidateIsDoubtNotDenial)
{
    TempFolder folder;
    folder.MakeBundle("Quendrel A.app", kOther);
    folder.MakeBundle("Quendrel B.app", InfoPlistWithID(kOurID));
    ScriptedFileCalls calls;
    // Keyed by the path's ending because the temporary folder's name is random. EPERM on a single
    // plist gives only doubt, while EPERM on the folder itself gives Denied, as
    // MapsTheFolderErrors checks.
    calls.OpenErrnoBySuffix["Quendrel B.app/Contents/Info.plist"] = EPERM;
    EXPECT_EQ(Presence::Inconclusive,
              ScanApplicationsWith(folder.Path().c_str(), "Quendrel", calls));
}

TEST(ApplicationsScanTest, UnreportedEntryTypesAreCandidates)
{
    TempFolder folder;
    folder.WriteFile("Quendrel.app", InfoPlistWithID(kOurID));  // a regular file
    ScriptedFileCalls calls;
    calls.HideEntryTypes = true;
    // Probed now, and found to be no bundle (ENOTDIR under it).
    EXPECT_EQ(Presence::Absent, ScanApplicationsWith(folder.Path().c_str(), "Quendrel", calls));

    // The check above would also pass if entries of unknown type were skipped; this one, with
    // types still hidden, passes only if they are probed.
    folder.MakeBundle("Quendrel 2.app", InfoPlistWithID(kOurID));
    EXPECT_EQ(Presence::Present, ScanApplicationsWith(folder.Path().c_str(), "Quendrel", calls));
}

TEST(ApplicationsScanTest, MapsTheFolderErrors)
{
    TempFolder folder;
    const std::string file = folder.WriteFile("plain", "");
    // These two get ENOENT and ENOTDIR from the real file system; the rows below script the errors
    // that are hard to provoke.
    EXPECT_EQ(Presence::Absent, ScanApplications(((folder / "missing").string()).c_str(), "Q"));
    EXPECT_EQ(Presence::Absent, ScanApplications(file.c_str(), "Q"));

    struct Row
    {
        int error;
        Presence expected;
    };
    // Only EPERM counts as Denied. EACCES and running out of descriptors say nothing about what
    // the folder holds, so they stay Inconclusive.
    const Row rows[] = {
        {ENOENT, Presence::Absent},       {ENOTDIR, Presence::Absent},
        {EPERM, Presence::Denied},        {EACCES, Presence::Inconclusive},
        {EMFILE, Presence::Inconclusive},
    };
    for (const Row& row : rows)
    {
        ScriptedFileCalls calls;
        calls.OpenDirErrno = row.error;
        EXPECT_EQ(row.expected, ScanApplicationsWith(folder.Path().c_str(), "Q", calls))
            << row.error;
        // opendir gave no handle, so there is nothing to close.
        EXPECT_EQ(0, calls.CloseDirs);
    }
}

TEST(DiskProbeTest, ProbesTheDisk)
{
    const PresenceProbe probe = DiskProbe();
    // Stops the test here if a member is unset, before it is called below.
    ASSERT_TRUE(probe.Bundle);
    ASSERT_TRUE(probe.Applications);
    TempFolder folder;
    EXPECT_EQ(Presence::Present,
              probe.Bundle(folder.MakeBundle("Quendrel.app", InfoPlistWithID(kOurID))));
    EXPECT_EQ(Presence::Absent, probe.Bundle((folder / "Missing.app").string()));
    // Applications takes no path, so it cannot be pointed at a temporary folder. Its answer is
    // predictable only on a machine without the applications folder.
    if (!std::filesystem::exists(product::kApplicationsFolder))
    {
        EXPECT_EQ(Presence::Absent, probe.Applications());
    }
}

}  // namespace
}  // namespace quendrel
