// StateStore: the persistent key -> property-list map of one plug-in, kept in one property-list
// file per plug-in bundle identifier inside the state folder ("<folder>/<bundle id>.plist"),
// written as a binary property list and read in either form; or in memory alone.
// Every change rewrites the file atomically (temporary file, fsync, rename, fsync of the
// folder), so a crash mid-write leaves the previous file intact. A file that cannot be read or
// parsed is an error naming it and is never overwritten; neither is a stored value of another
// type than the one the plug-in writes for its key (the plug-in could not read it: the write
// fails saying so). A writer refuses a storage file that is a symbolic link (a rename would put
// a plain file in its place). Folders it makes are 0700, and never the home folder itself.
// Thread-safe: the plug-in calls in from any of its threads.
#pragma once
#include <CoreFoundation/CoreFoundation.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/CfRef.hpp"

namespace halhost
{

// How a store opens its folder.
struct StoreOpening
{
    // True for commands that only read: the folder need not exist or be writable, no lock is
    // taken, and the plug-in's writes stay in memory for this process.
    bool ReadOnly = false;
    // True for a command that may store nothing (`set` of a control value): when the folder
    // cannot be created, written or locked, it is read as with ReadOnly, and each write the
    // plug-in then attempts fails with that reason (the session reports it).
    bool WritableWhenWritten = false;
    // How long to wait for another process's lock on the folder.
    std::chrono::milliseconds LockWait{2000};
};

class StateStore
{
public:
    // Opens (creating the folder if needed) and loads the plug-in's file. Writable stores
    // take the folder's lock first (flock on hal-host.lock, holding this process's id) and
    // remove temporary files that dead writers left. Throws HostError (State) when there is no
    // folder (no --state, no HOME), it cannot be created or written, another process holds
    // its lock past `LockWait`, the bundle identifier cannot name a file, or an existing file
    // is not a regular file of a sane size or not a dictionary property list (XML or binary).
    StateStore(const std::filesystem::path& folder,
               const std::string& bundleID,
               const StoreOpening& opening);
    StateStore(const std::filesystem::path& folder, const std::string& bundleID);
    ~StateStore();
    StateStore(const StateStore&) = delete;
    StateStore& operator=(const StateStore&) = delete;
    // The same map kept in memory only: starts empty, and nothing is read or written on disk
    // (a host for a driver inside a test, a bench or a fuzzer).
    StateStore();

    // +1 copy of the stored value, or null when the key is absent.
    CFPropertyListRef Copy(CFStringRef key) const;
    // Stores a deep copy and rewrites the file; false (and the map unchanged) if writing failed.
    bool Write(CFStringRef key, CFPropertyListRef value);
    // Removes the key (absent is fine) and rewrites the file; false if writing failed.
    bool Delete(CFStringRef key);

    // The last write failure as one line; none before any failed.
    std::optional<std::string> LastError() const;

private:
    bool Save(CFDictionaryRef map);

    std::filesystem::path file_;  // empty: in memory only
    bool readOnly_ = false;
    std::string unwritable_;      // why a writable store could not be opened (WritableWhenWritten)
    std::shared_ptr<void> lock_;  // the folder's lock, held (with other stores of the process)
    mutable std::mutex mutex_;
    CfRef<CFMutableDictionaryRef> map_;     // guarded by mutex_
    std::optional<std::string> lastError_;  // guarded by mutex_
};

// True for an identifier that can safely name a file: letters, digits, '.', '-', '_', not
// starting with '.', at most 200 bytes.
bool IsSafeBundleID(const std::string& bundleID);

// The default state folder: $XDG_STATE_HOME/hal-host, else $HOME/.local/state/hal-host; empty
// when neither is an absolute path.
std::filesystem::path DefaultStateFolder();

}  // namespace halhost
