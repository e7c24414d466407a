// CompanionApp: a stand-in companion application bundle on disk (Contents/Info.plist with a
// bundle identifier) in a fresh temporary folder, removed again on destruction.
#pragma once

#include <string>

#include "product/ProductTable.hpp"
#include "support/TempFolder.hpp"

namespace quendrel::test
{

class CompanionApp
{
public:
    explicit CompanionApp(const std::string& bundleID = product::kCompanionBundleIDs[0])
        : path_(folder_.MakeBundle(std::string(product::kCompanionNamePrefix) + ".app",
                                   InfoPlistWithID(bundleID)))
    {
    }

    // The bundle's path, ".../Quendrel.app".
    const std::string& Path() const { return path_; }

private:
    TempFolder folder_{"quendrel-companion"};
    std::string path_;
};

}  // namespace quendrel::test
