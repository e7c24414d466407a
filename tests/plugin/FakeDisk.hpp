// FakeDisk: probes for LoopOptions that answer from the test instead of the disk, and record
// what they were asked. Safe to use from the watcher thread and the test at once.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "presence/Presence.hpp"

namespace quendrel::test
{

class FakeDisk
{
public:
    FakeDisk() : state_(std::make_shared<State>()) {}

    // Both functions, sharing this disk's answers.
    PresenceProbe Probe() const
    {
        PresenceProbe probe;
        probe.Bundle = [state = state_](const std::string& path)
        {
            std::lock_guard lock(state->Mutex);
            state->BundleCalls.push_back(path);
            const auto it = state->Bundles.find(path);
            return it == state->Bundles.end() ? Presence::Absent : it->second;
        };
        probe.Applications = [state = state_]()
        {
            std::lock_guard lock(state->Mutex);
            ++state->ApplicationsCalls;
            return state->Applications;
        };
        return probe;
    }

    void SetApplications(Presence answer)
    {
        std::lock_guard lock(state_->Mutex);
        state_->Applications = answer;
    }

    // What probing this bundle path says (unknown paths say Absent).
    void SetBundle(const std::string& path, Presence answer)
    {
        std::lock_guard lock(state_->Mutex);
        state_->Bundles[path] = answer;
    }

    std::vector<std::string> BundleCalls() const
    {
        std::lock_guard lock(state_->Mutex);
        return state_->BundleCalls;
    }

    int ApplicationsCalls() const
    {
        std::lock_guard lock(state_->Mutex);
        return state_->ApplicationsCalls;
    }

private:
    struct State
    {
        std::mutex Mutex;
        Presence Applications = Presence::Absent;
        std::map<std::string, Presence> Bundles;
        std::vector<std::string> BundleCalls;
        int ApplicationsCalls = 0;
    };

    std::shared_ptr<State> state_;
};

}  // namespace quendrel::test
