// tests/presence/TempFolder.hpp
// TempFolder: a fresh folder for one test, removed with everything in it afterwards; and
// helpers that lay out application bundles inside it.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace quendrel::test
{

class TempFolder
{
public:
    TempFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/presence-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }

    // Writes a file at a path relative to the folder, creating its parent folders.
    std::string WriteFile(const std::string& relative, const std::string& content) const
    {
        const std::filesystem::path file = std::filesystem::path(path_) / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file.string();
    }

    // A bundle folder whose Contents/Info.plist holds the given text; returns its path.
    std::string MakeBundle(const std::string& relative, const std::string& infoPlist) const
    {
        WriteFile(relative + "/Contents/Info.plist", infoPlist);
        return path_ + "/" + relative;
    }

private:
    std::string path_;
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

inline const std::string kOurID = "com.tallowmere.mic";

}  // namespace quendrel::test
