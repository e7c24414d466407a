// Every file of the shared property-list corpus, placed (by symbolic link, read in place) as
// the Info.plist of a temporary bundle: Absent exactly when it parses to a dictionary whose
// CFBundleIdentifier is a string other than ours, Inconclusive otherwise. The manifest says
// which files those are. Skipped without the corpus; BundleProbeTest has an Info.plist of each
// kind written by the test itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "SharedCorpus.hpp"
#include "presence/DiskProbes.hpp"
#include "support/TempFolder.hpp"

namespace quendrel
{
namespace
{

const std::string& kCorpus = test::kPlistCorpus;

std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, '\t'))
        fields.push_back(field);
    return fields;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// What the manifest says the probe must answer for one file.
Presence Expected(const std::map<std::string, std::string>& row)
{
    const bool parses = row.at("format") != "openstep" && StartsWith(row.at("plistlib_ok"), "yes");
    const bool dictionary = StartsWith(row.at("top_level_type"), "dict");
    const std::string& identifier = row.at("CFBundleIdentifier");
    const bool otherIdentifier = identifier != "-" && !IsOurAppBundleID(identifier);
    return parses && dictionary && otherIdentifier ? Presence::Absent : Presence::Inconclusive;
}

TEST(PlistCorpusTest, EveryFileGivesWhatTheManifestSays)
{
    QUENDREL_SKIP_WITHOUT_PLIST_CORPUS();
    std::ifstream manifest(kCorpus + "MANIFEST.tsv");
    ASSERT_TRUE(manifest) << kCorpus;
    std::string line;
    ASSERT_TRUE(std::getline(manifest, line));
    const std::vector<std::string> columns = SplitTabs(line);

    test::TempFolder folder;
    std::set<std::string> listed;
    int absent = 0;
    while (std::getline(manifest, line))
    {
        if (line.empty())
            continue;
        const std::vector<std::string> fields = SplitTabs(line);
        ASSERT_EQ(columns.size(), fields.size()) << line;
        std::map<std::string, std::string> row;
        for (std::size_t i = 0; i < columns.size(); ++i)
            row[columns[i]] = fields[i];
        const std::string& name = row.at("file");
        listed.insert(name);

        const std::string bundle = (folder / (name + ".app")).string();
        std::filesystem::create_directories(bundle + "/Contents");
        std::filesystem::create_symlink(kCorpus + name, bundle + "/Contents/Info.plist");
        const Presence expected = Expected(row);
        absent += expected == Presence::Absent ? 1 : 0;
        EXPECT_EQ(expected, ProbeAppBundle(bundle))
            << name << " (" << row.at("format") << ", " << row.at("top_level_type") << ", "
            << row.at("CFBundleIdentifier") << ")";
    }
    EXPECT_GT(absent, 0);

    // The manifest covers the whole folder.
    for (const auto& entry : std::filesystem::directory_iterator(kCorpus))
    {
        const std::string name = entry.path().filename().string();
        if (name != "MANIFEST.tsv")
        {
            EXPECT_EQ(1u, listed.count(name)) << name << " is not in the manifest";
        }
    }
}

}  // namespace
}  // namespace quendrel
