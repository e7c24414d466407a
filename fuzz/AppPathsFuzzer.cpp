// AppPathsFuzzer.cpp: arbitrary bytes as stored AppPaths text, through Deserialize and
// Serialize. Whatever the text, the registry holds at most four distinct acceptable paths (the
// first four such lines, in text order), its text form reads back to the same entries, and
// Serialize(Deserialize(Serialize(x))) == Serialize(x). Adding each line afterwards keeps the
// same invariants.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "presence/AppPaths.hpp"

namespace
{

using quendrel::AppPaths;

// Every piece between newline bytes, empty ones included.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            return lines;
        start = end + 1;
    }
}

// What Deserialize must keep: the first four distinct acceptable lines, in text order.
std::vector<std::string> Expected(const std::string& text)
{
    std::vector<std::string> kept;
    for (const std::string& line : Lines(text))
    {
        if (kept.size() == AppPaths::kMostEntries)
            break;
        bool seen = false;
        for (const std::string& k : kept)
            seen = seen || k == line;
        if (!seen && quendrel::IsAcceptableAppPath(line))
            kept.push_back(line);
    }
    return kept;
}

void CheckWellFormed(const AppPaths& paths)
{
    if (paths.Entries.size() > AppPaths::kMostEntries)
        std::abort();
    std::set<std::string> distinct;
    for (const std::string& entry : paths.Entries)
    {
        if (!quendrel::IsAcceptableAppPath(entry) || !distinct.insert(entry).second)
            std::abort();
    }
}

void CheckRoundTrip(const AppPaths& paths)
{
    const std::string text = paths.Serialize();
    AppPaths again;
    again.Deserialize(text);
    if (again.Entries != paths.Entries || again.Serialize() != text)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(bytes), size);

    AppPaths paths;
    paths.Deserialize(text);
    CheckWellFormed(paths);
    if (paths.Entries != Expected(text))
        std::abort();
    CheckRoundTrip(paths);

    // Registering every line on top: an accepted line comes first, nothing else changes shape.
    for (const std::string& line : Lines(text))
    {
        const bool accepted = paths.Add(line);
        if (accepted != quendrel::IsAcceptableAppPath(line))
            std::abort();
        if (accepted && paths.Entries.front() != line)
            std::abort();
        CheckWellFormed(paths);
    }
    CheckRoundTrip(paths);
    return 0;
}
