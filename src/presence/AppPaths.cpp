// src/presence/AppPaths.cpp
#include "presence/AppPaths.hpp"

#include <strings.h>

#include <algorithm>

namespace quendrel
{
namespace
{

constexpr char kSeparator = '\n';

// Every piece between separators, empty ones included: "" gives one empty piece and a
// trailing separator gives an empty last piece.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> pieces;
    std::size_t offset = 0;
    while (offset <= text.size())
    {
        std::size_t end = text.find(kSeparator, offset);
        if (end == std::string::npos)
            end = text.size();
        pieces.push_back(text.substr(offset, end - offset));
        offset = end + 1;
    }
    return pieces;
}

}  // namespace

const char* AppPathRefusal(const std::string& path)
{
    if (path.empty())
        return "it is empty";
    static_assert(kLongestAppPath == 1024, "the clause below names the limit");
    if (path.size() > kLongestAppPath)
        return "it is longer than 1024 bytes";
    if (path.front() != '/')
        return "it is not an absolute path";
    if (path.find('\n') != std::string::npos || path.find('\0') != std::string::npos)
        return "it holds a newline or a NUL byte";
    if (path.back() == '/')
        return "it ends in a slash, not in .app";
    if (path.size() < 4 || strncasecmp(path.c_str() + path.size() - 4, ".app", 4) != 0)
        return "it does not end in .app";
    // Translocated and trashed copies are not where the application lives.
    for (const char* part : {"/AppTranslocation/", "/.Trash/", "/.Trashes/"})
    {
        if (path.find(part) != std::string::npos)
            return "it lies in a translocated or trashed copy (/AppTranslocation/, /.Trash/ or "
                   "/.Trashes/)";
    }
    return nullptr;
}

bool IsAcceptableAppPath(const std::string& path)
{
    return AppPathRefusal(path) == nullptr;
}

bool TextHoldsAppPath(const std::string& text, const std::string& path)
{
    if (path.empty())
        return false;
    for (const std::string& line : SplitLines(text))
    {
        if (line == path)
            return true;
    }
    return false;
}

bool AppPaths::Add(const std::string& path)
{
    if (!IsAcceptableAppPath(path))
        return false;
    Entries.erase(std::remove(Entries.begin(), Entries.end(), path), Entries.end());
    Entries.insert(Entries.begin(), path);
    if (Entries.size() > kMostEntries)
        Entries.resize(kMostEntries);
    return true;
}

std::string AppPaths::Serialize() const
{
    std::string text;
    for (const std::string& entry : Entries)
    {
        if (!text.empty())
            text += kSeparator;
        text += entry;
    }
    return text;
}

void AppPaths::Deserialize(const std::string& text)
{
    const std::vector<std::string> pieces = SplitLines(text);
    Entries.clear();
    // Last to first, so each earlier occurrence ends up in front: the first kMostEntries
    // distinct acceptable lines remain, in text order.
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece)
        Add(*piece);
}

}  // namespace quendrel
