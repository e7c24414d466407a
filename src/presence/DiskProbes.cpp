// src/presence/DiskProbes.cpp
#include "presence/DiskProbes.hpp"

#include <CoreFoundation/CoreFoundation.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "cf/CfRef.hpp"
#include "product/ProductTable.hpp"

namespace quendrel
{

// The seam: plain POSIX.

int FileCalls::Open(const char* path, int flags)
{
    return ::open(path, flags);
}

int FileCalls::Fstat(int fd, struct stat* status)
{
    return ::fstat(fd, status);
}

ssize_t FileCalls::Read(int fd, void* buffer, size_t size)
{
    return ::read(fd, buffer, size);
}

int FileCalls::Close(int fd)
{
    return ::close(fd);
}

DIR* FileCalls::OpenDir(const char* path)
{
    return ::opendir(path);
}

struct dirent* FileCalls::ReadDir(DIR* dir)
{
    return ::readdir(dir);
}

int FileCalls::CloseDir(DIR* dir)
{
    return ::closedir(dir);
}

FileCalls& PosixFileCalls()
{
    static FileCalls calls;
    return calls;
}

// One bundle.

namespace
{

constexpr char kInfoPlistSuffix[] = "/Contents/Info.plist";
constexpr std::size_t kReadChunk = 16384;
constexpr std::size_t kIdentifierBuffer = 256;

// Closes an open descriptor on every path out of the scope.
class OpenFile
{
public:
    OpenFile(int fd, FileCalls& calls) : fd_(fd), calls_(calls) {}
    ~OpenFile() { calls_.Close(fd_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int Fd() const { return fd_; }

private:
    int fd_;
    FileCalls& calls_;
};

// What a failed open of a file or a folder says.
Presence FromOpenErrno(int error)
{
    if (error == ENOENT || error == ENOTDIR)
        return Presence::Absent;
    if (error == EPERM)
        return Presence::Denied;
    return Presence::Inconclusive;
}

// Reads the whole regular file at path into content. Returns nothing on a clean end of file,
// otherwise the outcome that ends the probe.
std::optional<Presence> ReadInfoPlist(const std::string& path,
                                      FileCalls& calls,
                                      std::string& content)
{
    // Non-blocking, so a FIFO or device planted there cannot stall the watcher thread.
    const int fd = calls.Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return FromOpenErrno(errno);
    const OpenFile file(fd, calls);

    struct stat status = {};
    if (calls.Fstat(file.Fd(), &status) != 0 || !S_ISREG(status.st_mode))
        return Presence::Inconclusive;

    char chunk[kReadChunk];
    for (;;)
    {
        const ssize_t got = calls.Read(file.Fd(), chunk, sizeof chunk);
        if (got < 0)
        {
            const int error = errno;
            if (error == EINTR)
                continue;
            return error == EPERM ? Presence::Denied : Presence::Inconclusive;
        }
        if (got == 0)
            return std::nullopt;
        content.append(chunk, static_cast<std::size_t>(got));
        if (content.size() > kLargestInfoPlist)
            return Presence::Inconclusive;
    }
}

// The top-level dictionary's CFBundleIdentifier as UTF-8, or empty when there is none that
// fits kIdentifierBuffer - 1 bytes.
std::string CopyBundleIdentifier(const std::string& content)
{
    const CfRef<CFDataRef> data(CFDataCreate(kCFAllocatorDefault,
                                             reinterpret_cast<const UInt8*>(content.data()),
                                             static_cast<CFIndex>(content.size())));
    if (!data)
        return {};
    const CfRef<CFPropertyListRef> plist(CFPropertyListCreateWithData(
        kCFAllocatorDefault, data.Get(), kCFPropertyListImmutable, nullptr, nullptr));
    if (plist.Get() == nullptr || CFGetTypeID(plist.Get()) != CFDictionaryGetTypeID())
        return {};

    const void* value = CFDictionaryGetValue(static_cast<CFDictionaryRef>(plist.Get()),
                                             CFSTR("CFBundleIdentifier"));
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID())
        return {};
    char buffer[kIdentifierBuffer] = {};
    if (!CFStringGetCString(static_cast<CFStringRef>(value), buffer, sizeof buffer,
                            kCFStringEncodingUTF8))
        return {};
    return std::string(buffer);
}

}  // namespace

bool IsOurAppBundleID(const std::string& identifier)
{
    for (const char* ours : product::kCompanionBundleIDs)
    {
        if (identifier == ours)
            return true;
    }
    return false;
}

Presence ProbeAppBundle(const std::string& bundlePath)
{
    return ProbeAppBundleWith(bundlePath, PosixFileCalls());
}

Presence ProbeAppBundleWith(const std::string& bundlePath, FileCalls& calls)
{
    // Not normalised: a trailing "/" gives a double slash, which the file system accepts.
    std::string content;
    if (const std::optional<Presence> failed =
            ReadInfoPlist(bundlePath + kInfoPlistSuffix, calls, content))
        return *failed;

    const std::string identifier = CopyBundleIdentifier(content);
    if (identifier.empty())
        return Presence::Inconclusive;
    return IsOurAppBundleID(identifier) ? Presence::Present : Presence::Absent;
}

// An applications folder.

namespace
{

constexpr char kBundleSuffix[] = ".app";
constexpr std::size_t kBundleSuffixLength = sizeof kBundleSuffix - 1;

// Closes an open directory stream on every path out of the scope.
class OpenDirectory
{
public:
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

Presence ScanApplicationsWith(const char* folder, const char* namePrefix, FileCalls& calls)
{
    std::vector<std::string> candidates;
    {
        DIR* dir = calls.OpenDir(folder);
        if (dir == nullptr)
        {
            return FromOpenErrno(errno);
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
    return Combine(results);
}

// Both, as the watcher takes them.

PresenceProbe DiskProbe(std::string applicationsFolder)
{
    PresenceProbe probe;
    probe.Bundle = [](const std::string& bundlePath) { return ProbeAppBundle(bundlePath); };
    probe.Applications = [folder = std::move(applicationsFolder)]
    { return ScanApplications(folder.c_str(), product::kCompanionNamePrefix); };
    return probe;
}

}  // namespace quendrel
