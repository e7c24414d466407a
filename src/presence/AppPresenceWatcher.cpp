// src/presence/AppPresenceWatcher.cpp
#include "presence/AppPresenceWatcher.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

namespace quendrel
{
namespace
{

bool HoldsPresent(const std::vector<Presence>& results)
{
    return std::find(results.begin(), results.end(), Presence::Present) != results.end();
}

}  // namespace

AppPresenceWatcher::AppPresenceWatcher(Options options) : options_(std::move(options)) {}

AppPresenceWatcher::~AppPresenceWatcher()
{
    Stop();
}

void AppPresenceWatcher::Start(const std::string& storedPathsText)
{
    std::lock_guard<std::mutex> state(stateMutex_);
    if (started_ || stopping_)
        return;
    started_ = true;
    paths_.Deserialize(storedPathsText);
    checkRequested_ = true;
    if (options_.PollSeconds == 0)
        return;
    try
    {
        // The thread's first act is to take stateMutex_, so it begins once Start returns.
        thread_ = std::thread([this] { Loop(); });
    }
    catch (const std::system_error& error)
    {
        throw std::system_error(error.code(), "thread constructor failed");
    }
}

bool AppPresenceWatcher::LookAtApplications()
{
    std::lock_guard<std::mutex> check(checkMutex_);
    bool skip = false;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        skip = applicationsDenied_ || !options_.Probe.Applications;
    }
    if (!skip)
    {
        const Presence result = ProbeApplications();
        if (result == Presence::Denied)
        {
            std::lock_guard<std::mutex> state(stateMutex_);
            applicationsDenied_ = true;
        }
        else if (result == Presence::Present || result == Presence::Absent)
        {
            return Decide(result);
        }
    }
    std::lock_guard<std::mutex> state(stateMutex_);
    return rule_.Visible;
}

void AppPresenceWatcher::RegisterPath(const std::string& path)
{
    if (!IsAcceptableAppPath(path))
        return;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        if (std::find(pending_.begin(), pending_.end(), path) == pending_.end())
        {
            pending_.push_back(path);
            // More could never all be kept.
            if (pending_.size() > AppPaths::kMostEntries)
                pending_.erase(pending_.begin());
        }
        checkRequested_ = true;
    }
    wake_.notify_all();
}

std::string AppPresenceWatcher::PathsText() const
{
    std::lock_guard<std::mutex> state(stateMutex_);
    return paths_.Serialize();
}

bool AppPresenceWatcher::Visible() const
{
    std::lock_guard<std::mutex> state(stateMutex_);
    return rule_.Visible;
}

void AppPresenceWatcher::Stop()
{
    bool running = false;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        stopping_ = true;
        // Read under the lock: Start writes thread_ under it, and never again once stopping_.
        running = thread_.joinable();
    }
    wake_.notify_all();
    if (running)
        thread_.join();
}

void AppPresenceWatcher::Loop()
{
    WatcherClock& clock = *options_.Clock;
    const std::chrono::seconds period(options_.PollSeconds);

    std::unique_lock<std::mutex> state(stateMutex_);
    while (!stopping_)
    {
        // Measured from the end of one check to the start of the next.
        const WatcherClock::TimePoint deadline = clock.Now() + period;
        for (;;)
        {
            if (stopping_)
                return;
            if (checkRequested_)
                break;
            if (clock.WaitUntil(wake_, state, deadline) == std::cv_status::timeout)
            {
                if (stopping_)
                    return;
                break;
            }
        }
        checkRequested_ = false;
        state.unlock();
        CheckOnWatcherThread();
        state.lock();
    }
}

void AppPresenceWatcher::CheckOnWatcherThread() noexcept
{
    // An exception left to end the thread's function would terminate the audio server.
    // Locks are scoped, so none stays held; the check then counts as Inconclusive, which
    // keeps the devices shown.
    try
    {
        CheckNow();
        return;
    }
    catch (...)
    {
    }
    try
    {
        std::lock_guard<std::mutex> check(checkMutex_);
        Decide(Presence::Inconclusive);
    }
    catch (...)
    {
        // The visibility callback threw again; reported_ stays empty, so the next check
        // reports its decision anew.
    }
}

bool AppPresenceWatcher::CheckNow()
{
    std::lock_guard<std::mutex> check(checkMutex_);
    const std::map<std::string, Presence> fresh = AcceptPending();

    std::vector<std::string> entries;
    std::set<std::string> denied;
    bool applicationsDenied = false;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        entries = paths_.Entries;
        denied = deniedPaths_;
        applicationsDenied = applicationsDenied_;
    }

    std::vector<Presence> results;
    bool applicationsNewlyDenied = false;
    if (applicationsDenied)
    {
        results.push_back(Presence::Inconclusive);
    }
    else if (options_.Probe.Applications)
    {
        const Presence result = ProbeApplications();
        applicationsNewlyDenied = result == Presence::Denied;
        results.push_back(result);
    }

    std::vector<std::string> newlyDenied;
    for (const std::string& entry : entries)
    {
        if (HoldsPresent(results))
            break;
        if (denied.count(entry) != 0 || !options_.Probe.Bundle)
        {
            results.push_back(Presence::Inconclusive);
            continue;
        }
        // A path accepted at the start of this check is not probed twice.
        const auto known = fresh.find(entry);
        const Presence result = known != fresh.end() ? known->second : ProbeBundle(entry);
        if (result == Presence::Denied)
            newlyDenied.push_back(entry);
        results.push_back(result);
    }

    {
        std::lock_guard<std::mutex> state(stateMutex_);
        deniedPaths_.insert(newlyDenied.begin(), newlyDenied.end());
        if (applicationsNewlyDenied)
            applicationsDenied_ = true;
    }
    return Decide(Combine(results));
}

std::map<std::string, Presence> AppPresenceWatcher::AcceptPending()
{
    std::vector<std::string> taken;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        taken.swap(pending_);
    }
    std::map<std::string, Presence> fresh;
    if (taken.empty())
        return fresh;

    for (const std::string& path : taken)
    {
        const Presence result = options_.Probe.Bundle ? ProbeBundle(path) : Presence::Inconclusive;
        if (result != Presence::Absent)
            fresh.emplace(path, result);
    }

    std::string text;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        for (const std::string& path : taken)
        {
            const auto found = fresh.find(path);
            if (found == fresh.end())
                continue;
            paths_.Add(path);  // the most recently registered ends up first
            if (found->second == Presence::Denied)
                deniedPaths_.insert(path);
        }
        text = paths_.Serialize();
    }
    if (!fresh.empty() && options_.OnPathsChanged)
        options_.OnPathsChanged(text);
    return fresh;
}

bool AppPresenceWatcher::Decide(Presence result)
{
    bool decision = true;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        decision = rule_.Next(result);
    }
    if (reported_ != decision)
    {
        // Cleared first: a callback that throws half-way leaves the devices in an unknown
        // state, and the next decision must be reported again even if it did not change.
        reported_.reset();
        if (options_.OnVisibleChanged)
            options_.OnVisibleChanged(decision);
        reported_ = decision;
    }
    return decision;
}

Presence AppPresenceWatcher::ProbeApplications()
{
    // A probe that throws has given no answer.
    try
    {
        return options_.Probe.Applications();
    }
    catch (...)
    {
        return Presence::Inconclusive;
    }
}

Presence AppPresenceWatcher::ProbeBundle(const std::string& path)
{
    try
    {
        return options_.Probe.Bundle(path);
    }
    catch (...)
    {
        return Presence::Inconclusive;
    }
}

}  // namespace quendrel
