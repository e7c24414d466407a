// src/presence/AppPathRules.hpp
// IsAcceptableAppPath: which bundle paths handed in from outside the watcher takes. Stateless.
#pragma once
#include <cstddef>
#include <string>

namespace quendrel
{

// Longest path taken in.
inline constexpr std::size_t kLongestAppPath = 1024;

// True for an absolute path of at most kLongestAppPath bytes that ends in ".app" (any case)
// and holds no newline, no NUL, and none of "/AppTranslocation/", "/.Trash/", "/.Trashes/".
// Such a path can never contain the AppPaths text's separator.
[[nodiscard]] bool IsAcceptableAppPath(const std::string& path);

}  // namespace quendrel
