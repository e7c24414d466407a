// LocalHost: the host side for a driver running in this process without a control thread:
// the one HostInterface over a StateStore (in memory unless one is handed over) and an event
// queue of its own that keeps only configuration-change requests, which are performed (or
// aborted) in order when the owner asks, on the owner's thread. The tests, the benches and the
// fuzzers host their drivers with it; hal-host's Session runs the same interface with a
// control thread. Must outlive the driver it is given to.
#pragma once
#include <CoreAudio/AudioServerPlugIn.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "session/EventQueue.hpp"
#include "session/HostInterface.hpp"
#include "session/StateStore.hpp"

namespace halhost
{

class LocalHost
{
public:
    // Property changes reach hooks.PropertiesChanged only (QueuePropertyChanges is ignored:
    // nothing drains the queue). A given storage may be shared with another host, to hand a
    // fresh driver what an earlier one stored.
    explicit LocalHost(HostInterfaceHooks hooks = {},
                       std::shared_ptr<StateStore> storage = nullptr);
    LocalHost(const LocalHost&) = delete;
    LocalHost& operator=(const LocalHost&) = delete;

    // What Initialize is given.
    AudioServerPlugInHostRef Ref() const { return interface_->Ref(); }
    HostInterface& Interface() { return *interface_; }
    const HostInterface& Interface() const { return *interface_; }
    StateStore& Storage() { return *storage_; }
    const std::shared_ptr<StateStore>& SharedStorage() const { return storage_; }

    // A string stored under the key, as an earlier run of the audio server would have left it
    // (not counted as a plug-in call). False when the store refused it.
    bool StoreString(const std::string& key, const std::string& text);
    // The stored value if it is a string; nothing when absent or of another type.
    std::optional<std::string> StoredString(const std::string& key) const;
    bool IsStored(const std::string& key) const;

    // Shorthands for the interface's own.
    std::uint64_t StorageCalls() const { return interface_->StorageCalls(); }
    void FailStorageWrites(bool fail) { interface_->FailStorageWrites(fail); }
    bool WaitUntil(const std::function<bool()>& predicate,
                   std::chrono::milliseconds bound = std::chrono::seconds(60)) const
    {
        return interface_->WaitUntil(predicate, bound);
    }

    // Configuration changes the driver asked for and that were not yet performed.
    std::size_t PendingConfigurationChanges() const { return events_.Waiting(); }
    // Performs (or, with `abort`, aborts) every change asked for so far, in order, outside any
    // call of the driver into the host; returns how many.
    std::size_t PerformConfigurationChanges(AudioServerPlugInDriverRef driver, bool abort = false);

private:
    std::shared_ptr<StateStore> storage_;
    EventQueue events_;
    std::unique_ptr<HostInterface> interface_;
};

}  // namespace halhost
