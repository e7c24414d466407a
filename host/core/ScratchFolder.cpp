/*
 * Makes a uniquely named folder in the constructor and deletes its whole tree in the destructor.
 */
#include "core/ScratchFolder.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include "core/HostError.hpp"

namespace halhost
{

ScratchFolder::ScratchFolder(const std::string& prefix)
{
    const char* base = std::getenv("TMPDIR");
    const std::filesystem::path parent = base != nullptr && *base != '\0' ? base : "/tmp";
    std::string pattern = (parent / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the X's in pattern itself, so pattern holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        throw HostError(ExitCode::State, "cannot create a scratch folder in " + parent.string() +
                                             ": " + std::strerror(errno));
    path_ = pattern;
}

ScratchFolder::~ScratchFolder()
{
    // With an error_code remove_all reports failure instead of throwing, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace halhost
