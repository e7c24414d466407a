// src/presence/AppPaths.hpp
// AppPaths: the confirmed bundle paths of the companion application, newest first, and
// their text form (the custom property's value and the stored "AppPaths" entry): the
// entries joined by single newline bytes, no newline after the last, empty when there are
// none. Not synchronised: its owner guards it.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace quendrel
{

class AppPaths
{
public:
    static constexpr std::size_t kMostEntries = 4;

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
