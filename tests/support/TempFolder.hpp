// TempFolder: hal-host's ScratchFolder for one test (or one fuzzing process), and helpers that
// lay out files and application bundles inside it. The tests and the fuzzers make their
// temporary folders here; link halhost.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>

#include "core/ScratchFolder.hpp"

namespace quendrel::test
{

class TempFolder : public halhost::ScratchFolder
{
public:
    // Throws when the folder cannot be made.
    explicit TempFolder(const std::string& prefix = "quendrel-test") : ScratchFolder(prefix) {}

    // Writes a file at a path relative to the folder, creating its parent folders.
    std::string WriteFile(const std::string& relative, const std::string& content) const
    {
        const std::filesystem::path file = Path() / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file.string();
    }

    // A bundle folder whose Contents/Info.plist holds the given text; returns its path.
    std::string MakeBundle(const std::string& relative, const std::string& infoPlist) const
    {
        WriteFile(relative + "/Contents/Info.plist", infoPlist);
        return (Path() / relative).string();
    }
};

// An XML property list whose top-level dictionary holds the given entries.
inline std::string XmlPlist(const std::string& dictEntries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           dictEntries + "</dict>\n</plist>\n";
}

// An Info.plist carrying the identifier as a string.
inline std::string InfoPlistWithID(const std::string& identifier)
{
    return XmlPlist("<key>CFBundleIdentifier</key><string>" + identifier + "</string>\n");
}

}  // namespace quendrel::test
