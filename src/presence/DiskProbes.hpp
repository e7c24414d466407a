// src/presence/DiskProbes.hpp
// The looks at the disk for the companion application: the probe of one application bundle
// (reads <bundle>/Contents/Info.plist and compares its CFBundleIdentifier with ours), the scan
// of an applications folder, DiskProbe (both as the watcher's PresenceProbe), and FileCalls,
// the POSIX calls they make, gathered as a test seam.
//
// Threads: everything here is stateless; any thread, also several at once. Every failure is a
// Presence value; nothing is thrown but bad_alloc.
#pragma once
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "presence/Presence.hpp"
#include "product/ProductTable.hpp"

namespace quendrel
{

// The few POSIX file and directory calls the probes make, gathered so a test can drive errno
// paths (EINTR, EPERM, ...) that real permissions cannot produce as root. Each operation
// behaves exactly as its POSIX namesake, errno included; the base class calls POSIX directly,
// and PosixFileCalls() is the instance the probes use in production. A test overrides only
// what it needs.
class FileCalls
{
public:
    virtual ~FileCalls() = default;

    virtual int Open(const char* path, int flags);
    virtual int Fstat(int fd, struct stat* status);
    virtual ssize_t Read(int fd, void* buffer, size_t size);
    virtual int Close(int fd);
    virtual DIR* OpenDir(const char* path);
    virtual struct dirent* ReadDir(DIR* dir);
    virtual int CloseDir(DIR* dir);
};

// The production calls: plain POSIX.
FileCalls& PosixFileCalls();

// Info.plist files larger than this are not parsed.
inline constexpr std::size_t kLargestInfoPlist = 1048576;

// True exactly for the companion's identifiers (product::kCompanionBundleIDs), byte for byte.
[[nodiscard]] bool IsOurAppBundleID(const std::string& identifier);

// Present for our identifier, Absent for a missing bundle or another identifier, Denied when
// the system refuses (EPERM), Inconclusive for everything else: I/O errors, anything but a
// regular file (a FIFO or a device node would block the caller), more than
// kLargestInfoPlist bytes, no parsable property list, no string identifier.
[[nodiscard]] Presence ProbeAppBundle(const std::string& bundlePath);

// The same, through the given calls (the test seam).
[[nodiscard]] Presence ProbeAppBundleWith(const std::string& bundlePath, FileCalls& calls);

// Probes every entry of the folder whose name begins with the prefix and ends in ".app" (both
// compared case-insensitively), without descending into subfolders. Present at the first
// candidate that probes Present (later ones are not probed); Absent for a missing folder, no
// candidate, or all candidates Absent; Denied only when the folder itself may not be listed
// (EPERM); Inconclusive otherwise.
[[nodiscard]] Presence ScanApplications(const char* folder, const char* namePrefix);

// The same, through the given calls (the test seam).
[[nodiscard]] Presence ScanApplicationsWith(const char* folder,
                                            const char* namePrefix,
                                            FileCalls& calls);

// The real probes: Bundle = ProbeAppBundle; Applications = ScanApplications of the folder (by
// default the product's, "/Applications") with the product's name prefix ("Quendrel").
[[nodiscard]] PresenceProbe DiskProbe(
    std::string applicationsFolder = product::kApplicationsFolder);

}  // namespace quendrel
