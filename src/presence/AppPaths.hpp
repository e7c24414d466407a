// src/presence/AppPaths.hpp
// The companion application's bundle paths: IsAcceptableAppPath, which paths handed in from
// outside are taken at all, and AppPaths, the confirmed ones, newest first, with their text
// form (the custom property's value and the stored "AppPaths" entry): the entries joined by
// single newline bytes, no newline after the last, empty when there are none.
//
// Threads: IsAcceptableAppPath is stateless; any thread. AppPaths is not synchronised: its
// owner guards it.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "product/ProductTable.hpp"

namespace quendrel
{

// Longest path taken in.
inline constexpr std::size_t kLongestAppPath = 1024;

// True for an absolute path of at most kLongestAppPath bytes that ends in ".app" (any case)
// and holds no newline, no NUL, and none of "/AppTranslocation/", "/.Trash/", "/.Trashes/".
// Such a path can never contain the text form's separator.
[[nodiscard]] bool IsAcceptableAppPath(const std::string& path);

// Why IsAcceptableAppPath refuses `path`, as a clause ("it is not an absolute path"); null when
// it accepts it. The one statement of the rule: IsAcceptableAppPath is this being null.
[[nodiscard]] const char* AppPathRefusal(const std::string& path);

// True when `path` is one of the entries of the text form `text` (a whole line, never a part
// of one; the empty string never is).
[[nodiscard]] bool TextHoldsAppPath(const std::string& text, const std::string& path);

class AppPaths
{
public:
    // The most paths kept, confirmed or waiting to be probed (the watcher's queue).
    static constexpr std::size_t kMostEntries = product::kMostAppPaths;

    // Newest first; at most kMostEntries, no two equal, each passes IsAcceptableAppPath.
    std::vector<std::string> Entries;

    // Puts an acceptable path at the front (moving it there if already held) and drops the
    // oldest entry beyond kMostEntries. False, and no change, for an unacceptable path.
    bool Add(const std::string& path);

    // The text form of Entries.
    [[nodiscard]] std::string Serialize() const;

    // Replaces all entries by the first kMostEntries distinct acceptable lines of the text,
    // in text order; every other line is dropped without a word.
    void Deserialize(const std::string& text);
};

}  // namespace quendrel
