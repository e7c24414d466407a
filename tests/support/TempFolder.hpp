// TempFolder: a fresh folder for one test (or one fuzzing process) under $TMPDIR, removed with
// everything in it afterwards, and helpers that lay out files and application bundles inside
// it. The tests, the benches and the fuzzers all make their scratch folders here.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace quendrel::test
{

class TempFolder
{
public:
    // "<$TMPDIR or /tmp>/<prefix>-XXXXXX"; throws when the folder cannot be made.
    explicit TempFolder(const std::string& prefix = "quendrel-test")
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" +
                              prefix + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary folder " + pattern);
        path_ = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

    // Writes a file at a path relative to the folder, creating its parent folders.
    std::string WriteFile(const std::string& relative, const std::string& content) const
    {
        const std::filesystem::path file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file.string();
    }

    // A bundle folder whose Contents/Info.plist holds the given text; returns its path.
    std::string MakeBundle(const std::string& relative, const std::string& infoPlist) const
    {
        WriteFile(relative + "/Contents/Info.plist", infoPlist);
        return (path_ / relative).string();
    }

private:
    std::filesystem::path path_;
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
