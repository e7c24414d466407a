// tests/presence/WatcherFakes.hpp
// Fakes for the presence watcher: probes that record their calls, answer from a script and
// can be held at a gate; a log of the callbacks; a clock the test moves. Everything is thread-safe,
// and every wait waits on a condition, bounded only as a failure guard.
#pragma once
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "presence/Presence.hpp"
#include "presence/WatcherClock.hpp"

namespace quendrel::test
{

inline constexpr std::chrono::seconds kFailureGuard{30};

// Something that changes and can be waited for.
class Monitor
{
public:
    template <typename Predicate>
    bool WaitFor(Predicate predicate) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kFailureGuard, predicate);
    }

protected:
    template <typename Change>
    void Update(Change change)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            change();
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
};

// Holds whoever passes while closed; open by default.
class Gate : public Monitor
{
public:
    void Close()
    {
        Update([&] { open_ = false; });
    }
    void Open()
    {
        Update([&] { open_ = true; });
    }
    // Counts the arrival, then waits while the gate is closed.
    void Pass()
    {
        Update([&] { ++arrivals_; });
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
    }
    bool WaitForArrivals(int count) const
    {
        return WaitFor([&] { return arrivals_ >= count; });
    }

private:
    bool open_ = true;
    int arrivals_ = 0;
};

struct ProbeThrow : std::runtime_error
{
    ProbeThrow() : std::runtime_error("probe failed") {}
};

class FakeProbes : public Monitor
{
public:
    // Stands for an Applications call in Looks().
    static constexpr const char* kApplicationsLook = "(Applications)";

    // Applications answers these in turn, repeating the last; Absent when empty.
    std::vector<Presence> ApplicationsScript;
    // Applications throws on these call numbers (1-based).
    std::set<int> ApplicationsThrowOn;
    // Bundle answers per path in turn, repeating the last; other paths get BundleDefault.
    std::map<std::string, std::vector<Presence>> BundleScript;
    Presence BundleDefault = Presence::Absent;
    std::set<std::string> BundleThrowsFor;
    Gate ApplicationsGate;
    Gate BundleGate;

    // Changes the script while the watcher may be probing.
    template <typename Change>
    void Edit(Change change)
    {
        Update(change);
    }

    PresenceProbe Probe()
    {
        PresenceProbe probe;
        probe.Bundle = [this](const std::string& path) { return Bundle(path); };
        probe.Applications = [this] { return Applications(); };
        return probe;
    }

    int ApplicationsCalls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return applicationsCalls_;
    }
    std::vector<std::string> BundleCalls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return bundleCalls_;
    }
    // Every call in the order made: the bundle path, or kApplicationsLook.
    std::vector<std::string> Looks() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return looks_;
    }
    std::thread::id LastThread() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastThread_;
    }
    bool WaitForApplicationsCalls(int count) const
    {
        return WaitFor([&] { return applicationsCalls_ >= count; });
    }
    bool WaitForBundleCalls(std::size_t count) const
    {
        return WaitFor([&] { return bundleCalls_.size() >= count; });
    }

private:
    Presence Applications()
    {
        int call = 0;
        Update(
            [&]
            {
                call = ++applicationsCalls_;
                looks_.emplace_back(kApplicationsLook);
                lastThread_ = std::this_thread::get_id();
            });
        ApplicationsGate.Pass();
        std::lock_guard<std::mutex> lock(mutex_);
        if (ApplicationsThrowOn.count(call) != 0)
            throw ProbeThrow();
        if (ApplicationsScript.empty())
            return Presence::Absent;
        const std::size_t index = std::min<std::size_t>(call, ApplicationsScript.size()) - 1;
        return ApplicationsScript[index];
    }

    Presence Bundle(const std::string& path)
    {
        Update(
            [&]
            {
                bundleCalls_.push_back(path);
                looks_.push_back(path);
                lastThread_ = std::this_thread::get_id();
            });
        BundleGate.Pass();
        std::lock_guard<std::mutex> lock(mutex_);
        if (BundleThrowsFor.count(path) != 0)
            throw ProbeThrow();
        const auto found = BundleScript.find(path);
        if (found == BundleScript.end() || found->second.empty())
            return BundleDefault;
        const auto calls = std::count(bundleCalls_.begin(), bundleCalls_.end(), path);
        const std::size_t index = std::min<std::size_t>(calls, found->second.size()) - 1;
        return found->second[index];
    }

    int applicationsCalls_ = 0;
    std::vector<std::string> bundleCalls_;
    std::vector<std::string> looks_;
    std::thread::id lastThread_;
};

// Records both callbacks; optional extra actions run inside them.
class CallbackLog : public Monitor
{
public:
    std::function<void(bool)> OnVisible;  // runs inside the callback, after recording
    std::function<void(const std::string&)> OnPaths;

    std::function<void(bool)> VisibleCallback()
    {
        return [this](bool visible)
        {
            Update(
                [&]
                {
                    visible_.push_back(visible);
                    visibleThread_ = std::this_thread::get_id();
                });
            if (OnVisible)
                OnVisible(visible);
        };
    }
    std::function<void(const std::string&)> PathsCallback()
    {
        return [this](const std::string& text)
        {
            Update([&] { paths_.push_back(text); });
            if (OnPaths)
                OnPaths(text);
        };
    }

    std::vector<bool> Visible() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return visible_;
    }
    std::vector<std::string> Paths() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return paths_;
    }
    std::thread::id VisibleThread() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return visibleThread_;
    }
    bool WaitForVisible(std::size_t count) const
    {
        return WaitFor([&] { return visible_.size() >= count; });
    }
    bool WaitForPaths(std::size_t count) const
    {
        return WaitFor([&] { return paths_.size() >= count; });
    }

private:
    std::vector<bool> visible_;
    std::vector<std::string> paths_;
    std::thread::id visibleThread_;
};

// A watcher clock that stands still until the test moves it. The watcher waits on its own
// condition variable as it would on the steady clock; Advance changes the time under the
// watcher's state mutex (the one it waited with), so the watcher cannot miss the change, and
// then wakes it. Advance only while the watcher that waited on it exists.
class FakeWatcherClock : public WatcherClock, public Monitor
{
public:
    TimePoint Now() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }

    std::cv_status WaitUntil(std::condition_variable& wake,
                             std::unique_lock<std::mutex>& lock,
                             TimePoint deadline) override
    {
        Update(
            [&]
            {
                waiterMutex_ = lock.mutex();
                waiterWake_ = &wake;
                waitingUntil_ = deadline;
                ++waits_;
            });
        if (Now() < deadline)
            wake.wait(lock);
        const bool due = Now() >= deadline;
        Update([&] { waitingUntil_.reset(); });
        return due ? std::cv_status::timeout : std::cv_status::no_timeout;
    }

    void Advance(std::chrono::nanoseconds by)
    {
        std::mutex* waiterMutex = nullptr;
        std::condition_variable* waiterWake = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            waiterMutex = waiterMutex_;
            waiterWake = waiterWake_;
        }
        if (waiterMutex == nullptr)
        {
            Update([&] { now_ += by; });
            return;
        }
        {
            std::lock_guard<std::mutex> waiter(*waiterMutex);
            Update([&] { now_ += by; });
        }
        waiterWake->notify_all();
    }

    // The deadline the watcher waits for, once it waits and has begun at least `waits` waits
    // in all; empty after the failure guard.
    std::optional<TimePoint> WaitForWaiting(int waits = 1) const
    {
        std::optional<TimePoint> deadline;
        WaitFor(
            [&]
            {
                deadline = waits_ >= waits ? waitingUntil_ : std::nullopt;
                return deadline.has_value();
            });
        return deadline;
    }

private:
    TimePoint now_{};  // the steady clock's epoch: any fixed start will do
    std::mutex* waiterMutex_ = nullptr;
    std::condition_variable* waiterWake_ = nullptr;
    std::optional<TimePoint> waitingUntil_;  // set while the watcher waits
    int waits_ = 0;                          // WaitUntil calls so far
};

}  // namespace quendrel::test
