// src/presence/AppPresenceWatcher.hpp
// AppPresenceWatcher: decides again and again whether the plug-in's devices are shown, from
// the default applications folder and the registered bundle paths, and reports changed
// decisions and newly confirmed paths through its callbacks.
//
// Threads: one background thread of its own (none when PollSeconds is 0) checks at start,
// PollSeconds after the end of each check (by Options::Clock) and at once after a registration.
// RegisterPath, PathsText and Visible may be called from any thread and never wait for a probe.
// LookAtApplications runs a check on the caller's thread. Both callbacks run on the checking thread
// with the check mutex held and the state mutex free: they may call RegisterPath, PathsText and
// Visible, but not LookAtApplications, and must not stop or destroy the watcher. Stop and the
// destructor may be called from any thread but the watcher's own.
//
// A probe that throws counts as Inconclusive; a callback that throws on the watcher thread
// makes its check count as Inconclusive. The thread keeps running either way.
//
// Order within one check, a contract (hal-soak steps checks by holding the default-folder
// look, so what a held check finds at the registered paths is what is there on release):
//   1. every pending registration is probed once (Probe.Bundle), oldest first; all but the
//      Absent ones join the confirmed paths, and OnPathsChanged reports the new text if any did;
//   2. the default folder is looked at once (Probe.Applications); after it once said Denied it
//      is not asked again and counts as Inconclusive;
//   3. unless that said Present, the confirmed paths are looked at newest first, stopping at
//      the first Present: one accepted in step 1 counts with that probe's result, one that
//      once said Denied counts as Inconclusive, every other is probed (Probe.Bundle);
//   4. Combine of steps 2 and 3 goes to the VisibilityRule, and OnVisibleChanged reports a
//      changed decision.
// An empty Probe.Bundle answers Inconclusive; an empty Probe.Applications is left out.
// LookAtApplications takes step 2 alone and decides only on Present or Absent.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "presence/AppPaths.hpp"
#include "presence/Presence.hpp"
#include "presence/WatcherClock.hpp"
#include "product/ProductTable.hpp"

namespace quendrel
{

class AppPresenceWatcher
{
public:
    struct Options
    {
        PresenceProbe Probe;                                        // either function may be empty
        std::uint32_t PollSeconds = product::kPresencePollSeconds;  // 0: no background thread
        std::function<void(bool visible)> OnVisibleChanged;         // may be empty
        std::function<void(const std::string&)> OnPathsChanged;     // the whole AppPaths text
        // What the thread reads the time from and waits with; must outlive the watcher.
        WatcherClock* Clock = &WatcherClock::Steady();
    };

    explicit AppPresenceWatcher(Options options);
    ~AppPresenceWatcher();
    AppPresenceWatcher(const AppPresenceWatcher&) = delete;
    AppPresenceWatcher& operator=(const AppPresenceWatcher&) = delete;

    // Loads the stored AppPaths text and starts the thread, which checks at once. Ignored
    // once started or stopped. Throws std::system_error ("thread constructor failed") when
    // the thread cannot be created.
    void Start(const std::string& storedPathsText);

    // A quick look at the default folder only, on the caller's thread; decides only on
    // Present or Absent. Returns the decision afterwards.
    bool LookAtApplications();

    // Queues an acceptable bundle path for the next check and asks for that check now;
    // anything else is ignored. Never waits for a probe.
    void RegisterPath(const std::string& path);

    // The AppPaths text of the confirmed paths.
    [[nodiscard]] std::string PathsText() const;

    // The current decision (true = devices shown).
    [[nodiscard]] bool Visible() const;

    // Stops the thread after any check in progress and joins it. Later Starts are ignored.
    void Stop();

private:
    void Loop();
    // Runs CheckNow on the watcher thread; whatever escapes it counts as Inconclusive.
    void CheckOnWatcherThread() noexcept;
    bool CheckNow();
    std::map<std::string, Presence> AcceptPending();
    bool Decide(Presence result);
    Presence ProbeApplications();
    Presence ProbeBundle(const std::string& path);

    const Options options_;  // never changed after construction
    std::mutex checkMutex_;  // held for the whole of one check
    // The decision the visibility callback last took without throwing; empty after it threw,
    // so the next decision is reported again. Guarded by checkMutex_.
    std::optional<bool> reported_{true};
    mutable std::mutex stateMutex_;  // guards every member below
    std::condition_variable wake_;   // the watcher thread waits on it with stateMutex_
    AppPaths paths_;                 // confirmed paths, newest first
    // Registered, not yet probed; oldest first, at most AppPaths::kMostEntries.
    std::vector<std::string> pending_;
    std::set<std::string> deniedPaths_;  // once said Denied: never probed again
    bool applicationsDenied_ = false;    // Applications once said Denied: never called again
    VisibilityRule rule_;
    bool started_ = false;
    bool stopping_ = false;
    bool checkRequested_ = false;  // the next check runs without waiting for the deadline
    std::thread thread_;           // runs Loop; empty when PollSeconds is 0 or not started
};

}  // namespace quendrel
