// IsAcceptableAppPath, and AppPaths: the registry's rules and its text, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presence/AppPaths.hpp"

namespace quendrel
{
namespace
{

using Entries = std::vector<std::string>;

const std::string kA = "/Applications/Quendrel.app";
const std::string kB = "/Volumes/Work/Quendrel.app";
const std::string kC = "/Users/me/Apps/Quendrel Beta.APP";
const std::string kD = "/opt/Quendrel.app";
const std::string kE = "/srv/Quendrel.app";
const std::string kF = "/x/Quendrel.app";

// Fills the entries directly, since Add would put each path in front of the last and reverse the
// order. It also bypasses the path rule, so the caller must pass acceptable, distinct paths.
AppPaths Holding(const Entries& newestFirst)
{
    AppPaths paths;
    paths.Entries = newestFirst;
    return paths;
}

TEST(AppPathRuleTest, IsAcceptableAppPath)
{
    struct Row
    {
        std::string path;
        bool ok;
    };
    // The limit counts the whole path: a slash, 1019 letters and ".app" make 1 + 1019 + 4 = 1024
    // bytes, and one letter more is refused. The NUL row gives its length, 18 + 1 + 8 = 27,
    // because a plain literal would end at the NUL and be refused for lacking .app instead.
    const Row rows[] = {
        {"/Applications/Quendrel.app", true},
        {"/Applications/Quendrel.APP", true},
        {"/Volumes/Work/quendrel beta.aPp", true},
        {"/.app", true},
        {"/" + std::string(1019, 'a') + ".app", true},   // 1024 bytes
        {"/" + std::string(1020, 'a') + ".app", false},  // 1025 bytes
        {"", false},
        {".app", false},
        {"Applications/Quendrel.app", false},
        {"/Applications/Quendrel.app/", false},
        {"/Applications/Quendrel", false},
        {"/Applications/Quendrel.app\n", false},
        {"/Applications/Quen\ndrel.app", false},
        {std::string("/Applications/Quen\0drel.app", 27), false},
        {"/Users/a/.Trash/Quendrel.app", false},
        {"/Volumes/Disk/.Trashes/501/Quendrel.app", false},
        {"/private/var/folders/x/AppTranslocation/ABC/d/Quendrel.app", false},
        {"/Users/a/.trash/Quendrel.app", true},  // the trash names are case-sensitive
        {"/Users/a/.Trash", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.ok, IsAcceptableAppPath(row.path)) << row.path.size() << " bytes";
}

// Each refusal names the part of the rule the path breaks, the first one in the rule's order.
TEST(AppPathRuleTest, AppPathRefusalNamesTheRuleBroken)
{
    struct Row
    {
        std::string path;
        const char* clause;  // nullptr: accepted
    };
    // Some rows break several clauses and so pin the order. A path with a trailing slash or
    // newline does not end in .app either, yet the slash or newline is what gets named; likewise
    // an empty path is called empty, not relative.
    const Row rows[] = {
        {"/Applications/Quendrel.app", nullptr},
        {"", "empty"},
        {"/" + std::string(1020, 'a') + ".app", "longer than 1024 bytes"},
        {"Applications/Quendrel.app", "not an absolute path"},
        {"/Applications/Quendrel.app\n", "newline"},
        {std::string("/Applications/Quen\0drel.app", 27), "NUL"},
        {"/Applications/Quendrel.app/", "ends in a slash"},
        {"/Applications/Quendrel", "does not end in .app"},
        {"/Users/a/.Trash/Quendrel.app", "trashed"},
    };
    for (const Row& row : rows)
    {
        // A null result means accepted. The next check ties both functions to the same rule, and
        // the later ones replace null before building a string, which cannot be made from it.
        const char* why = AppPathRefusal(row.path);
        EXPECT_EQ(why == nullptr, IsAcceptableAppPath(row.path)) << row.path;
        if (row.clause == nullptr)
            EXPECT_EQ(why, nullptr) << row.path;
        else
            EXPECT_NE(std::string(why ? why : "").find(row.clause), std::string::npos)
                << row.path << ": " << (why ? why : "(accepted)");
    }
}

// A whole line of the text form, never a part of one.
TEST(AppPathRuleTest, TextHoldsAppPathMatchesWholeLinesOnly)
{
    const std::string two = "/A/Quendrel.app\n/B/Quendrel.app";
    struct Row
    {
        std::string text;
        std::string path;
        bool held;
    };
    // A prefix, a tail and a line cut short by one letter all fail. Both lines together fail as
    // well, since a path with a newline is not one line, and an empty path is not held even by an
    // empty text.
    const Row rows[] = {
        {two, "/A/Quendrel.app", true},
        {two, "/B/Quendrel.app", true},
        {two, "/A/Q", false},
        {two, "Quendrel.app", false},
        {two, "/B/Quendrel.ap", false},
        {two, "/A/Quendrel.app\n/B/Quendrel.app", false},
        {two, "", false},
        {"", "", false},
        {"/A/Quendrel.app", "/A/Quendrel.app", true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.held, TextHoldsAppPath(row.text, row.path)) << row.path;
}

TEST(AppPathsTest, AddKeepsNewestFirstDistinctAndAtMostFour)
{
    struct Row
    {
        const char* what;
        Entries before;
        std::string path;
        bool accepted;
        Entries after;
    };
    // Adding C to A, B, C, D takes it out of third place and puts it in front, giving C, A, B, D
    // with nothing dropped. Only a new path can push out the last entry: E added to D, C, B, A
    // drops A. A refused path leaves the list as it was, and paths are compared as written, so a
    // doubled slash makes a separate entry.
    const Row rows[] = {
        {"into empty", {}, kA, true, {kA}},
        {"in front", {kA}, kB, true, {kB, kA}},
        {"moves the third to the front", {kA, kB, kC, kD}, kC, true, {kC, kA, kB, kD}},
        {"again at the front", {kA, kB}, kA, true, {kA, kB}},
        {"a fifth drops the oldest", {kD, kC, kB, kA}, kE, true, {kE, kD, kC, kB}},
        {"relative", {kA}, "Applications/Quendrel.app", false, {kA}},
        {"empty", {kA}, "", false, {kA}},
        {"trailing slash", {kA}, kB + "/", false, {kA}},
        {"in the trash", {kA}, "/Users/me/.Trash/Quendrel.app", false, {kA}},
        {"1025 bytes", {kA}, "/" + std::string(1020, 'q') + ".app", false, {kA}},
        {"other spelling is another entry",
         {kA},
         "/Applications//Quendrel.app",
         true,
         {"/Applications//Quendrel.app", kA}},
    };
    for (const Row& row : rows)
    {
        AppPaths paths = Holding(row.before);
        EXPECT_EQ(row.accepted, paths.Add(row.path)) << row.what;
        EXPECT_EQ(row.after, paths.Entries) << row.what;
    }
}

TEST(AppPathsTest, SerializeJoinsWithSingleNewlines)
{
    EXPECT_EQ("", Holding({}).Serialize());
    EXPECT_EQ(kA, Holding({kA}).Serialize());
    const std::string two = Holding({kB, kA}).Serialize();
    EXPECT_EQ(kB + "\n" + kA, two);
    // Two paths of 26 bytes and one newline: 26 + 1 + 26 = 53, with no newline at the end.
    EXPECT_EQ(53u, two.size());
    AppPaths full;
    for (const char c : std::string("wxyz"))
        full.Add("/" + std::string(1, c) + std::string(1018, c) + ".app");
    // The longest text a full list can give: each path has 1 + 1 + 1018 + 4 = 1024 bytes, and four
    // of them with three newlines make 4099.
    EXPECT_EQ(4099u, full.Serialize().size());
}

TEST(AppPathsTest, DeserializeKeepsFirstFourDistinctAcceptableLines)
{
    struct Row
    {
        const char* what;
        std::string text;
        Entries entries;
    };
    // Lines are split at the newline alone, so with CRLF the return stays on the line, which then
    // no longer ends in .app; only the last line, without one, survives. Repeats are skipped
    // before the limit of four applies: A, A, B, C, D, E gives A, B, C, D.
    const Row rows[] = {
        {"empty text", "", {}},
        {"lone newline", "\n", {}},
        {"only unacceptable", "relative.app\n/not/a/bundle\n\n", {}},
        {"two and a trailing newline", kA + "\n" + kB + "\n", {kA, kB}},
        {"no trailing newline", kA + "\n" + kB, {kA, kB}},
        {"blank lines between", "\n\n" + kA + "\n\n" + kB, {kA, kB}},
        {"CRLF drops all but an unterminated last line", kA + "\r\n" + kB + "\r\n" + kC, {kC}},
        {"six keeps the first four",
         kA + "\n" + kB + "\n" + kC + "\n" + kD + "\n" + kE + "\n" + kF,
         {kA, kB, kC, kD}},
        {"a repeat stays at its first place", kA + "\n" + kB + "\n" + kA + "\n" + kC, {kA, kB, kC}},
        {"repeats do not push out a fourth",
         kA + "\n" + kA + "\n" + kB + "\n" + kC + "\n" + kD + "\n" + kE,
         {kA, kB, kC, kD}},
        {"mixed", "junk\n" + kB + "\n/.Trash/x.app\n" + kA, {kB, kA}},
    };
    for (const Row& row : rows)
    {
        AppPaths paths = Holding({kF});  // replaced, never merged
        paths.Deserialize(row.text);
        EXPECT_EQ(row.entries, paths.Entries) << row.what;
    }
}

// Reading has to append in text order. If it passed the lines through Add, the newest entry would
// end up last and the order would flip at each load.
TEST(AppPathsTest, TextRoundTrips)
{
    // No entry, one entry and a full list: the cases with no newline, and the one with the most.
    for (const Entries& entries : {Entries{}, Entries{kA}, Entries{kD, kC, kB, kA}})
    {
        const std::string text = Holding(entries).Serialize();
        AppPaths read;
        read.Deserialize(text);
        EXPECT_EQ(entries, read.Entries);
        EXPECT_EQ(text, read.Serialize());
    }
}

}  // namespace
}  // namespace quendrel
