// Files the host reads but did not make (a plug-in's state file, a bundle's Info.plist) put in
// place as things that are not plain files: each is refused at once with its exit code and a
// reason, never waited on (a FIFO) or read without end (/dev/zero).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "core/HostError.hpp"
#include "session/BundleLoader.hpp"
#include "session/StateStore.hpp"
#include "support/TempFolder.hpp"

namespace halhost
{
namespace
{

namespace fs = std::filesystem;

struct Hostile
{
    const char* Name;
    std::function<void(const fs::path&)> Make;
    const char* Why;
};

const Hostile kHostile[] = {
    {"FIFO", [](const fs::path& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0600)); }, "FIFO"},
    {"/dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
     "character device"},
    {"folder", [](const fs::path& p) { fs::create_directory(p); }, "folder"},
    {"huge",
     [](const fs::path& p)
     {
         std::ofstream(p) << "x";
         fs::resize_file(p, 64u << 20);  // sparse: nothing is written
     },
     "bytes, more than"},
};

// What one reader does with a path, as the exit code of its HostError and its message.
struct Reader
{
    const char* Name;
    ExitCode Code;
    // Makes the hostile thing at the path the reader reads, then reads.
    std::function<void(const quendrel::test::TempFolder&, const Hostile&)> Run;
};

void StateFile(const quendrel::test::TempFolder& folder, const Hostile& hostile)
{
    hostile.Make(folder / "com.example.plugin.plist");
    StateStore store(folder.Path(), "com.example.plugin");
}

void InfoPlist(const quendrel::test::TempFolder& folder, const Hostile& hostile)
{
    fs::create_directories(folder / "B.driver" / "Contents");
    hostile.Make(folder / "B.driver" / "Contents" / "Info.plist");
    ReadBundleInfo(folder / "B.driver");
}

TEST(HostileFilesTest, WhatIsNotARegularFileOfSaneSizeIsRefusedAtOnce)
{
    const Reader readers[] = {{"state file", ExitCode::State, StateFile},
                              {"Info.plist", ExitCode::Bundle, InfoPlist}};
    for (const Reader& reader : readers)
        for (const Hostile& hostile : kHostile)
        {
            SCOPED_TRACE(std::string(reader.Name) + " as " + hostile.Name);
            quendrel::test::TempFolder folder;
            try
            {
                reader.Run(folder, hostile);
                ADD_FAILURE() << "read";
            }
            catch (const HostError& e)
            {
                EXPECT_EQ(e.Code(), reader.Code);
                EXPECT_NE(std::string(e.what()).find(hostile.Why), std::string::npos) << e.what();
            }
        }
}

}  // namespace
}  // namespace halhost
