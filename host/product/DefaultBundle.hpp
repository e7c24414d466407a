// DefaultBundle: where the host's programs find the project's own bundle when none is named.
#pragma once
#include <filesystem>

namespace halhost
{

// The bundle beside this executable's build folder, else the one the build named.
std::filesystem::path DefaultBundle();

}  // namespace halhost
