// ScratchFolder: a fresh folder "<$TMPDIR, else /tmp>/<prefix>-XXXXXX", removed with everything
// in it when its owner goes. The one temporary folder of the project: the demo's and the
// soak's scratch state, and (tests/support/TempFolder.hpp) every test's and fuzzer's. Throws
// HostError (State) when the folder cannot be made. Control threads only.
#pragma once
#include <filesystem>
#include <string>

namespace halhost
{

class ScratchFolder
{
public:
    explicit ScratchFolder(const std::string& prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

}  // namespace halhost
