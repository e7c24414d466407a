/*
 * Answers bundle paths from build macros and the companion's from ExampleCompanion().
 */
#include "TestBundles.hpp"

#include "product/QuendrelPlugin.hpp"

namespace halhost::test
{

std::string QuendrelBundle()
{
    return QUENDREL_BUNDLE_DIR;
}

std::string SinewaveBundle()
{
    return QUENDREL_SINEWAVE_BUNDLE_DIR;
}

std::string CompanionApp()
{
    return ExampleCompanion().string();
}

std::string CopyOfCompanion(const std::filesystem::path& folder, const std::string& subfolder)
{
    namespace fs = std::filesystem;
    const fs::path target = folder / subfolder / ExampleCompanion().filename();
    // Only the parent is made, as the recursive copy creates the target. Existing files there make
    // the copy throw.
    fs::create_directories(target.parent_path());
    fs::copy(ExampleCompanion(), target, fs::copy_options::recursive);
    return target.string();
}

}  // namespace halhost::test
