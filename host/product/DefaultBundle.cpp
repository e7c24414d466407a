/*
 * Locates the default bundle by going up from the running executable's own path, and falls back to
 * the folder compiled in when that fails.
 */
#include "product/DefaultBundle.hpp"

#include <system_error>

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

}  // namespace halhost
