// src/presence/ApplicationsScan.cpp
#include "presence/ApplicationsScan.hpp"

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "presence/BundleProbe.hpp"

namespace quendrel
{
namespace
{

constexpr char kBundleSuffix[] = ".app";
// sizeof counts the closing NUL, so this is 5 - 1 = 4.
constexpr std::size_t kBundleSuffixLength = sizeof kBundleSuffix - 1;

// Closes an open directory stream on every path out of the scope.
class OpenDirectory
{
public:
    // Takes ownership of a stream that must not be null, since the destructor closes it
    // unconditionally; calls must outlive this object.
    OpenDirectory(DIR* dir, FileCalls& calls) : dir_(dir), calls_(calls) {}
    ~OpenDirectory() { calls_.CloseDir(dir_); }
    OpenDirectory(const OpenDirectory&) = delete;
    OpenDirectory& operator=(const OpenDirectory&) = delete;

    DIR* Get() const { return dir_; }

private:
    DIR* dir_;
    FileCalls& calls_;
};

bool IsCandidate(const struct dirent& entry, const char* prefix, std::size_t prefixLength)
{
    // Symbolic links and unreported types may still lead to a bundle; the probe follows them.
    if (entry.d_type != DT_DIR && entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN)
        return false;
    const std::size_t length = std::strlen(entry.d_name);
    // Keeps prefix and suffix from overlapping and the suffix pointer from starting before the
    // name: with a six-letter prefix, a name needs at least 10 bytes.
    if (length < prefixLength + kBundleSuffixLength)
        return false;
    return strncasecmp(entry.d_name, prefix, prefixLength) == 0 &&
           strncasecmp(entry.d_name + length - kBundleSuffixLength, kBundleSuffix,
                       kBundleSuffixLength) == 0;
}

std::vector<std::string> ListCandidates(DIR* dir, const char* prefix, FileCalls& calls)
{
    const std::size_t prefixLength = std::strlen(prefix);
    std::vector<std::string> names;
    while (const struct dirent* entry = calls.ReadDir(dir))
    {
        // The name is copied because the next read may overwrite the entry.
        if (IsCandidate(*entry, prefix, prefixLength))
            names.emplace_back(entry->d_name);
    }
    return names;
}

}  // namespace

Presence ScanApplications(const char* folder, const char* namePrefix)
{
    return ScanApplicationsWith(folder, namePrefix, PosixFileCalls());
}

// Lists the matching names first, then probes them in directory order until one is Present. The
// inner scope closes the directory before the first probe runs.
Presence ScanApplicationsWith(const char* folder, const char* namePrefix, FileCalls& calls)
{
    std::vector<std::string> candidates;
    {
        DIR* dir = calls.OpenDir(folder);
        if (dir == nullptr)
        {
            // Saved at once, before another call can change errno.
            const int error = errno;
            if (error == ENOENT || error == ENOTDIR)
                return Presence::Absent;
            // AppPresenceWatcher never repeats a folder probe that said Denied, so only EPERM
            // yields it; EACCES, for instance, gives Inconclusive and leaves room for another try.
            return error == EPERM ? Presence::Denied : Presence::Inconclusive;
        }
        const OpenDirectory open(dir, calls);
        candidates = ListCandidates(open.Get(), namePrefix, calls);
    }

    std::vector<Presence> results;
    for (const std::string& name : candidates)
    {
        const Presence result = ProbeAppBundleWith(std::string(folder) + "/" + name, calls);
        if (result == Presence::Present)
            return Presence::Present;
        // A refused candidate is doubt, not refusal of the whole folder.
        results.push_back(result == Presence::Denied ? Presence::Inconclusive : result);
    }
    // Reached only when no candidate was Present; the list is empty if no name matched.
    return Combine(results);
}

}  // namespace quendrel
