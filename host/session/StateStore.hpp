// StateStore: the persistent key -> property-list map of one plug-in, kept in one property-list
// file per plug-in bundle identifier inside the state folder ("<folder>/<bundle id>.plist"), or
// in memory alone.
// Every change rewrites the file atomically (temporary file, fsync, rename, fsync of the
// folder), so a crash mid-write leaves the previous file intact. A file that cannot be read or
// parsed is an error naming it and is never overwritten. Thread-safe: the plug-in calls in from
// any of its threads.
#pragma once
#include <CoreFoundation/CoreFoundation.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "core/CfRef.hpp"

namespace halhost
{

class StateStore
{
public:
    // Opens (creating the folder if needed) and loads the plug-in's file. Throws HostError
    // (State) when the folder cannot be created or written, the bundle identifier cannot name a
    // file, or an existing file is unreadable or not a dictionary property list.
    StateStore(const std::filesystem::path& folder, const std::string& bundleID);
    // The same map kept in memory only: starts empty, and nothing is read or written on disk
    // (a host for a driver inside a test, a bench or a fuzzer).
    StateStore();

    // +1 copy of the stored value, or null when the key is absent.
    CFPropertyListRef Copy(CFStringRef key) const;
    // Stores a deep copy and rewrites the file; false (and the map unchanged) if writing failed.
    bool Write(CFStringRef key, CFPropertyListRef value);
    // Removes the key (absent is fine) and rewrites the file; false if writing failed.
    bool Delete(CFStringRef key);

    // The last write failure as one line, or empty.
    std::string LastError() const;

private:
    bool Save(CFDictionaryRef map);

    std::filesystem::path file_;  // empty: in memory only
    mutable std::mutex mutex_;
    CfRef<CFMutableDictionaryRef> map_;  // guarded by mutex_
    std::string lastError_;              // guarded by mutex_
};

// True for an identifier that can safely name a file: letters, digits, '.', '-', '_', not
// starting with '.', at most 200 bytes.
bool IsSafeBundleID(const std::string& bundleID);

// The default state folder: $XDG_STATE_HOME/hal-host, else $HOME/.local/state/hal-host.
std::filesystem::path DefaultStateFolder();

}  // namespace halhost
