// CompanionApp: a stand-in companion application bundle on disk (Contents/Info.plist with a
// bundle identifier) in a fresh temporary folder, removed again on destruction.
#pragma once

#include <string>

namespace quendrel::test
{

class CompanionApp
{
public:
    explicit CompanionApp(const std::string& bundleID = "com.tallowmere.mic");
    ~CompanionApp();
    CompanionApp(const CompanionApp&) = delete;
    CompanionApp& operator=(const CompanionApp&) = delete;

    // The bundle's path, ".../Quendrel.app"; empty if the folder could not be made.
    const std::string& Path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
};

}  // namespace quendrel::test
