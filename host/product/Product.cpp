/*
 * Finds the bundle and the example companion on disk, and registers a companion path by writing
 * one custom property and waiting for the plug-in to show it.
 */
#include "product/Product.hpp"

#include <system_error>

#include "props/FourCC.hpp"
#include "props/PropertyOps.hpp"

namespace halhost
{

std::filesystem::path DefaultBundle()
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec)
    {
        const fs::path beside =
            self.parent_path().parent_path() / "bundle" / "QuendrelMicrophone.driver";
        if (fs::is_directory(beside, ec))
            return beside;
    }
    return QUENDREL_BUNDLE_DIR;
}

std::filesystem::path ExampleCompanion()
{
    // The path is built without a look at the disk, so it may name nothing there.
    return std::filesystem::path(QUENDREL_EXAMPLES_DIR) / "Quendrel Companion.app";
}

bool RegisterAppPath(Session& session, const std::string& path, std::chrono::milliseconds wait)
{
    PropertyTarget target;
    target.Object = std::to_string(kAudioObjectPlugInObject);
    target.Selector = FourCCText(product::kAppPathProperty);
    const ResolvedProperty property = ResolveProperty(session, target, wait);
    // Counted before the write, so that a store made while the write is still returning counts as
    // new.
    const std::uint64_t writesBefore = session.StorageWrites();
    WriteProperty(session, property, {path});
    return WaitForCustomValue(session, property, path, writesBefore, wait);
}

}  // namespace halhost
