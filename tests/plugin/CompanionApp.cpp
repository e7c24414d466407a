// CompanionApp.cpp: see CompanionApp.hpp.
#include "CompanionApp.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace quendrel::test
{

CompanionApp::CompanionApp(const std::string& bundleID)
{
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quendrel-companion-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer with a
    // closing null.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // On failure both members stay empty: Path() gives an empty string and the destructor removes
    // nothing.
    if (mkdtemp(name.data()) == nullptr)
        return;
    folder_ = name.data();
    const std::filesystem::path bundle = std::filesystem::path(folder_) / "Quendrel.app";
    std::filesystem::create_directories(bundle / "Contents");
    std::ofstream(bundle / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<plist version=\"1.0\"><dict>\n"
           "<key>CFBundleIdentifier</key><string>"
        << bundleID << "</string>\n</dict></plist>\n";
    path_ = bundle.string();
}

CompanionApp::~CompanionApp()
{
    if (!folder_.empty())
    {
        // Passing an error code selects the overload that reports failure there rather than by
        // throwing out of a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

}  // namespace quendrel::test
