// ConfigurationWatch: check's record of every device's configuration values
// (rules/ConfigurationValues), as read at load and after each PerformDeviceConfigurationChange,
// and the moments it reads them again to find a change made outside Perform: when the host takes
// up a device's configuration-change request (before Perform), after an Abort, after every
// AddDeviceClient, StartIO, StopIO and RemoveDeviceClient of an IO pass (Moments), at the end of
// every pass and after each of the host's own sets (Recheck). Each difference is a finding
// naming the property, the object, the moment and both values; the reading it came from is kept
// from then on, so one change is named once.
// Re-reads are property calls: they run on the control thread (the session's observer) or on
// check's own thread, which in virtual time is also the one that runs the cycles, between them;
// never inside a cycle. Any thread; readings are made one at a time.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "io/DeviceIo.hpp"
#include "rules/ConfigurationValues.hpp"
#include "rules/Findings.hpp"
#include "session/Session.hpp"

namespace halhost
{

class ConfigurationWatch : public std::enable_shared_from_this<ConfigurationWatch>
{
public:
    // Reads every device the session lists now and becomes the session's configuration
    // observer. Held through a shared pointer: the observer holds one until Stop.
    static std::shared_ptr<ConfigurationWatch> Start(Session& session);
    ConfigurationWatch(const ConfigurationWatch&) = delete;
    ConfigurationWatch& operator=(const ConfigurationWatch&) = delete;

    // No longer the session's observer.
    void Stop();

    // The pass the findings that follow belong to ("pass 1"; "load" until the first).
    void SetPass(const std::string& pass);
    // What the host is doing meanwhile ("while the host set ..."), said with each moment; empty
    // for nothing.
    void SetStage(const std::string& stage);

    // Reads one device (every device the session lists) again; `call` is the driver call the
    // findings name, `moment` when it was seen.
    void Recheck(AudioObjectID device, const std::string& call, const std::string& moment);
    void RecheckAll(const std::string& call, const std::string& moment);

    // For PlayAndRecord: a re-read of the device after each of its clients' IO calls.
    IoMomentObserver Moments();

    // The configuration-change requests of a device the host has taken up, and how it ended.
    struct Steps
    {
        std::uint64_t Requested = 0;
        std::uint64_t Performed = 0;
        std::uint64_t Aborted = 0;
        OSStatus LastStatus = kAudioHardwareNoError;  // of the last Perform or Abort
        std::uint64_t Handled() const { return Performed + Aborted; }
    };
    Steps StepsOf(AudioObjectID device) const;
    // Waits until more than `handled` requests of the device were performed or aborted; false
    // when `bound` ran out first.
    bool WaitForHandled(AudioObjectID device,
                        std::uint64_t handled,
                        std::chrono::milliseconds bound) const;

    std::vector<Finding> Findings() const;

    // Findings kept per device; later ones are counted in one more.
    static constexpr std::size_t kMostPerDevice = 16;

private:
    explicit ConfigurationWatch(Session& session);
    void OnStep(const Session::ConfigurationStep& step);
    // With mutex_ held.
    void RecheckLocked(AudioObjectID device, const std::string& call, const std::string& moment);
    void NoteLocked(AudioObjectID device, std::vector<Finding> found);

    Session& session_;  // sessions live until the process ends
    mutable std::mutex mutex_;
    mutable std::condition_variable stepped_;
    std::map<AudioObjectID, ConfigurationValues> readings_;  // guarded by mutex_
    std::map<AudioObjectID, Steps> steps_;                   // guarded by mutex_
    std::map<AudioObjectID, std::size_t> kept_;              // guarded by mutex_
    std::map<AudioObjectID, std::uint64_t> more_;            // guarded by mutex_
    std::vector<Finding> findings_;                          // guarded by mutex_
    std::string pass_ = "load";                              // guarded by mutex_
    std::string stage_;                                      // guarded by mutex_
};

}  // namespace halhost
