// src/presence/BundleProbe.cpp
#include "presence/BundleProbe.hpp"

#include <CoreFoundation/CoreFoundation.h>
#include <fcntl.h>

#include <cerrno>
#include <optional>

namespace quendrel
{
namespace
{

constexpr char kInfoPlistSuffix[] = "/Contents/Info.plist";
constexpr std::size_t kReadChunk = 16384;
constexpr std::size_t kIdentifierBuffer = 256;

// Releases a created CF object on every path out of the scope.
class CFOwned
{
public:
    explicit CFOwned(CFTypeRef object) : object_(object) {}
    ~CFOwned()
    {
        if (object_ != nullptr)
            CFRelease(object_);
    }
    CFOwned(const CFOwned&) = delete;
    CFOwned& operator=(const CFOwned&) = delete;

    CFTypeRef Get() const { return object_; }

private:
    CFTypeRef object_;
};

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
    const CFOwned data(CFDataCreate(kCFAllocatorDefault,
                                    reinterpret_cast<const UInt8*>(content.data()),
                                    static_cast<CFIndex>(content.size())));
    if (data.Get() == nullptr)
        return {};
    const CFOwned plist(CFPropertyListCreateWithData(kCFAllocatorDefault,
                                                     static_cast<CFDataRef>(data.Get()),
                                                     kCFPropertyListImmutable, nullptr, nullptr));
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
    return identifier == "com.tallowmere.mic" || identifier == "com.tallowmere.mic.camtest";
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

}  // namespace quendrel
