// ProbeFuzzer.cpp: arbitrary bytes as an application bundle's Contents/Info.plist, through the
// bundle probe. The bytes are served from memory through the probe's file-call seam (in
// read pieces of varying length, with an interrupted read now and then), so the whole probe
// runs, reading loop included; one input in 64 is also written to a real temporary bundle and
// probed on disk, which must give the same answer. The answer must be what the bytes say:
// Present exactly for one of our identifiers, Absent for another string identifier,
// Inconclusive for everything else, never Denied (nothing refuses access here).
#include <CoreFoundation/CoreFoundation.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "presence/DiskProbes.hpp"
#include "support/TempFolder.hpp"

namespace
{

using quendrel::Presence;

constexpr char kBundle[] = "/fuzz/Quendrel Fuzz.app";
constexpr char kInfoPlist[] = "/fuzz/Quendrel Fuzz.app/Contents/Info.plist";
constexpr int kFakeFd = 1000;

// One Info.plist held in memory; Read hands it out in pieces of PieceSize bytes at most.
class MemoryFile final : public quendrel::FileCalls
{
public:
    MemoryFile(const uint8_t* bytes, size_t size, size_t pieceSize, bool interruptFirstRead)
        : bytes_(bytes), size_(size), pieceSize_(pieceSize), interrupt_(interruptFirstRead)
    {
    }

    int Open(const char* path, int flags) override
    {
        if (std::strcmp(path, kInfoPlist) != 0 || (flags & O_ACCMODE) != O_RDONLY)
        {
            errno = ENOENT;
            return -1;
        }
        ++opened_;
        return kFakeFd;
    }

    int Fstat(int fd, struct stat* status) override
    {
        if (fd != kFakeFd)
            std::abort();
        *status = {};
        status->st_mode = S_IFREG | 0644;
        status->st_size = static_cast<off_t>(size_);
        return 0;
    }

    ssize_t Read(int fd, void* buffer, size_t size) override
    {
        if (fd != kFakeFd || closed_ != 0)
            std::abort();
        if (interrupt_)
        {
            interrupt_ = false;
            errno = EINTR;
            return -1;
        }
        const size_t n = std::min({size, pieceSize_, size_ - offset_});
        std::memcpy(buffer, bytes_ + offset_, n);
        offset_ += n;
        return static_cast<ssize_t>(n);
    }

    int Close(int fd) override
    {
        if (fd != kFakeFd)
            std::abort();
        ++closed_;
        return 0;
    }

    // Every open descriptor closed exactly once.
    bool Balanced() const { return opened_ == closed_; }

private:
    const uint8_t* bytes_;
    size_t size_;
    size_t pieceSize_;
    bool interrupt_;
    size_t offset_ = 0;
    int opened_ = 0;
    int closed_ = 0;
};

// The answer the bytes call for, read independently of the probe through CoreFoundation.
Presence Expected(const uint8_t* bytes, size_t size)
{
    if (size > quendrel::kLargestInfoPlist)
        return Presence::Inconclusive;
    CFDataRef data = CFDataCreate(nullptr, bytes, static_cast<CFIndex>(size));
    CFPropertyListRef plist =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    CFRelease(data);
    Presence expected = Presence::Inconclusive;
    if (plist != nullptr && CFGetTypeID(plist) == CFDictionaryGetTypeID())
    {
        const void* value =
            CFDictionaryGetValue(static_cast<CFDictionaryRef>(plist), CFSTR("CFBundleIdentifier"));
        char text[1024] = {};
        if (value != nullptr && CFGetTypeID(value) == CFStringGetTypeID() &&
            CFStringGetCString(static_cast<CFStringRef>(value), text, sizeof text,
                               kCFStringEncodingUTF8))
        {
            // The whole value, embedded NULs included, must be one of ours byte for byte.
            const CFIndex length = CFStringGetLength(static_cast<CFStringRef>(value));
            const std::string identifier(text, std::strlen(text));
            const bool whole = static_cast<CFIndex>(identifier.size()) >= length;
            if (identifier.empty() || identifier.size() > 255)
                expected = Presence::Inconclusive;
            else if (whole && quendrel::IsOurAppBundleID(identifier))
                expected = Presence::Present;
            else
                expected = Presence::Absent;
        }
    }
    if (plist != nullptr)
        CFRelease(plist);
    return expected;
}

// A temporary folder holding one bundle, removed at exit.
struct DiskBundle
{
    quendrel::test::TempFolder Root{"probe-fuzzer"};
    std::string Bundle = (Root / "Quendrel Fuzz.app").string();
    std::string InfoPlist = Bundle + "/Contents/Info.plist";

    DiskBundle() { std::filesystem::create_directories(Bundle + "/Contents"); }

    void Write(const uint8_t* bytes, size_t size) const
    {
        FILE* file = std::fopen(InfoPlist.c_str(), "wb");
        if (file == nullptr || std::fwrite(bytes, 1, size, file) != size || std::fclose(file) != 0)
            std::abort();
    }
};

const DiskBundle& Disk()
{
    static const DiskBundle disk;
    return disk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    // The read pattern follows from the input alone, so a crash reproduces from its file.
    const size_t pieceSize = 1 + (size * 7919) % 20000;
    MemoryFile memory(bytes, size, pieceSize, size % 2 == 1);
    const Presence fromMemory = quendrel::ProbeAppBundleWith(kBundle, memory);
    if (!memory.Balanced())
        std::abort();
    if (fromMemory != Expected(bytes, size))
        std::abort();

    if ((size * 2654435761u) % 64 == 0)
    {
        Disk().Write(bytes, size);
        if (quendrel::ProbeAppBundle(Disk().Bundle) != fromMemory)
            std::abort();
        // A trailing slash on the bundle path must not change the answer.
        if (quendrel::ProbeAppBundle(Disk().Bundle + "/") != fromMemory)
            std::abort();
    }
    return 0;
}
