// src/presence/BundleProbe.hpp
// The probe of one application bundle on disk: reads <bundle>/Contents/Info.plist and
// compares its CFBundleIdentifier with the companion application's. Stateless; any thread,
// also several at once. Every failure is a Presence value; nothing is thrown but bad_alloc.
#pragma once
#include <cstddef>
#include <string>

#include "presence/FileCalls.hpp"
#include "presence/PresenceResult.hpp"

namespace quendrel
{

// Info.plist files larger than this are not parsed.
inline constexpr std::size_t kLargestInfoPlist = 1048576;

// True exactly for "com.tallowmere.mic" and "com.tallowmere.mic.camtest", byte for byte.
[[nodiscard]] bool IsOurAppBundleID(const std::string& identifier);

// Present for our identifier, Absent for a missing bundle or another identifier, Denied when
// the system refuses (EPERM), Inconclusive for everything else: I/O errors, anything but a
// regular file (a FIFO or a device node would block the caller), more than
// kLargestInfoPlist bytes, no parsable property list, no string identifier.
[[nodiscard]] Presence ProbeAppBundle(const std::string& bundlePath);

// The same, through the given calls (the test seam).
[[nodiscard]] Presence ProbeAppBundleWith(const std::string& bundlePath, FileCalls& calls);

}  // namespace quendrel
