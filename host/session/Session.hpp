// Session: one plug-in bundle loaded and initialised in this host, with its storage, its host
// interface, the control thread that reacts to its notifications (a device-list change
// re-reads 'dev#', drops what left and enumerates what came; configuration changes run
// between IO cycles) and the object tree the host knows. Created and used by one command on the
// main thread; the control thread works behind it. Open installs the host clock first, because
// the plug-in anchors its timeline when it is loaded.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "io/Clocks.hpp"
#include "io/CycleGate.hpp"
#include "props/ObjectTree.hpp"
#include "props/PropertyAccess.hpp"
#include "session/BundleLoader.hpp"
#include "session/ControlThread.hpp"
#include "session/HostInterface.hpp"
#include "session/Sandbox.hpp"
#include "session/StateStore.hpp"

namespace halhost
{

// How a session is opened; the defaults are a test's (real clock, a writable store, no sandbox,
// no trace, calls into the plug-in made directly).
struct SessionOpening
{
    ClockChoice Clock;
    StoreOpening Store;
    SandboxRequest Sandbox;
    // --verbose: every property call the session makes is printed, from the first.
    bool TraceDriverCalls = false;
    // Every call into the plug-in at load (its factory to the first enumeration) is made under
    // this bound (PlugInCall.hpp); zero calls directly.
    std::chrono::milliseconds PlugInCallBound{};
};

class Session
{
public:
    // Installs the host clock, reads the bundle, opens its storage, loads it and calls
    // Initialize, then enumerates. Throws HostError (Bundle, State).
    static std::shared_ptr<Session> Open(const std::filesystem::path& bundle,
                                         const std::filesystem::path& stateFolder,
                                         const SessionOpening& how = {});

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    const BundleInfo& Info() const { return driver_.Info; }
    const PropertyAccess& Access() const { return access_; }
    AudioServerPlugInDriverRef Driver() const { return driver_.Driver; }
    const InstalledClock& Clock() const { return clock_; }
    // The sandbox the plug-in was loaded under, or null.
    const Sandbox* AppliedSandbox() const { return sandbox_.get(); }

    // A copy of what the host knows now.
    ObjectTree Tree() const;
    // Counts device-list changes the control thread has handled.
    std::uint64_t DeviceListGeneration() const;
    // Waits until the generation passes `since`; false when `bound` ran out first.
    bool WaitForDeviceListChange(std::uint64_t since, std::chrono::milliseconds bound) const;
    // What every command that reads the object tree does first: waits up to `bound` for a
    // first device when none is listed yet (if asked), then until the control thread has
    // handled every notification the plug-in sent.
    void WaitForDevicesToSettle(std::chrono::milliseconds bound, bool forAFirstDevice = true) const;

    // An object by ID, device UID (the listed devices' 'uid '; hidden devices too) or device
    // name (a visible device's before a hidden one's). kAudioObjectUnknown when there is none.
    AudioObjectID FindObject(const std::string& text) const;
    // FindObject, waiting up to `bound` for device-list changes to bring it.
    AudioObjectID WaitForObject(const std::string& text, std::chrono::milliseconds bound) const;

    // How many notifications named `selector` (on any object) the control thread has handled,
    // and a wait for the next one: a plug-in that takes a value on its own thread says so.
    std::uint64_t PropertyNotifications(AudioObjectPropertySelector selector) const;
    bool WaitForPropertyNotification(AudioObjectPropertySelector selector,
                                     std::uint64_t since,
                                     std::chrono::milliseconds bound) const;
    // Told of every event the plug-in sends, with the time the control thread took it up, on
    // the control thread before the host acts on it. Events that came while no listener was set
    // (from Initialize on: a plug-in may publish its devices before Open returns) are kept, up
    // to kMostHeldEvents, and reach the next listener first, in order, from SetEventListener.
    using EventListener =
        std::function<void(const HostEvent&, std::chrono::steady_clock::time_point)>;
    void SetEventListener(EventListener listener);
    static constexpr std::size_t kMostHeldEvents = 1024;

    // Where between-cycle work must wait (set while IO runs; null otherwise).
    void SetCycleGate(CycleGate* gate);
    // How the host answers a device's RequestDeviceConfigurationChange: perform it (later, on
    // the control thread) or abort it (the server may; a request promises nothing).
    enum class ConfigurationPolicy
    {
        Perform,
        Abort,
    };
    void SetConfigurationPolicy(ConfigurationPolicy policy);
    // Set while IO runs: performs a change on a device with IO stopped on it. It is handed
    // `perform`, which calls PerformDeviceConfigurationChange and re-reads the device.
    using ConfigurationHandler =
        std::function<void(AudioObjectID device, const std::function<void()>& perform)>;
    void SetConfigurationHandler(ConfigurationHandler handler);
    // A PerformDeviceConfigurationChange that returned an error.
    struct FailedPerform
    {
        AudioObjectID Device = kAudioObjectUnknown;
        std::uint64_t ChangeAction = 0;
        OSStatus Status = 0;
    };
    struct ConfigurationCounts
    {
        std::uint64_t Performed = 0;
        std::uint64_t Aborted = 0;
        std::vector<FailedPerform> Failed;  // the first kMostFailedPerforms
    };
    static constexpr std::size_t kMostFailedPerforms = 64;
    ConfigurationCounts ConfigurationChanges() const;
    // Told, on the control thread, of each request of a known device as the host takes it up
    // (before Perform or Abort), and after it performed (the device re-read, IO still stopped)
    // or aborted it, with the driver's status.
    struct ConfigurationStep
    {
        enum class Kind
        {
            Requested,
            Performed,
            Aborted,
        };
        Kind What = Kind::Requested;
        AudioObjectID Device = kAudioObjectUnknown;
        OSStatus Status = kAudioHardwareNoError;  // of Perform or Abort
    };
    using ConfigurationObserver = std::function<void(const ConfigurationStep&)>;
    void SetConfigurationObserver(ConfigurationObserver observer);

    // Told which devices left the device list (on the control thread, between cycles).
    void SetDevicesGoneListener(std::function<void(const std::vector<AudioObjectID>&)> listener);

    // What the plug-in reported, and what the queue's bounds did with it.
    EventCounts Events() const { return events_.Counts(); }
    // Waits until the control thread has handled everything reported so far.
    bool WaitIdle(std::chrono::milliseconds bound) const { return control_->WaitIdle(bound); }
    // Re-reads one device (after a property change the host made).
    void RefreshDevice(AudioObjectID device);

    // Storage writes the plug-in made, and a wait for the next one.
    std::uint64_t StorageWrites() const { return host_->StorageWrites(); }
    bool WaitForStorageWrite(std::uint64_t since, std::chrono::milliseconds bound) const
    {
        return host_->WaitForStorageWrite(since, bound);
    }

    // Stops the control thread; the plug-in stays loaded (and its host interface valid).
    void Close();
    // Ends every session of the process (End): before exit, so no control thread calls into a
    // plug-in whose statics are being torn down, and no plug-in thread reaches the storage.
    static void CloseAll();
    // Closes the session and ends its host interface: the plug-in's calls into it are refused
    // from now on (HostInterface::End); the interface itself is never freed.
    void End();
    // One line for every storage write the plug-in asked for that failed; none when none did.
    std::optional<std::string> StorageProblem() const;

private:
    Session() = default;
    void HandleEvent(const HostEvent& event);
    void HandleDeviceListChange();
    void HandleConfigurationChange(const HostEvent& event);
    void RunBetweenCycles(const std::function<void()>& work);

    InstalledClock clock_;
    LoadedDriver driver_;
    std::unique_ptr<StateStore> storage_;
    std::unique_ptr<Sandbox> sandbox_;
    EventQueue events_;
    HostInterface* host_ = nullptr;  // never freed (End)
    PropertyAccess access_{nullptr};
    // The property calls that came back: the first look is bounded on the plug-in's time.
    std::atomic<std::uint64_t> callsReturned_{0};

    mutable std::mutex mutex_;
    mutable std::condition_variable treeChanged_;
    ObjectTree tree_;                                                       // guarded by mutex_
    std::uint64_t generation_ = 0;                                          // guarded by mutex_
    CycleGate* gate_ = nullptr;                                             // guarded by mutex_
    std::function<void(const std::vector<AudioObjectID>&)> onDevicesGone_;  // guarded by mutex_
    EventListener onEvent_;                                                 // guarded by mutex_
    // Events no listener took yet, with their arrival; delivery (to the listener or here) is
    // under deliver_, so the held ones reach a new listener before any later one.
    std::vector<std::pair<HostEvent, std::chrono::steady_clock::time_point>> held_;  // deliver_
    std::mutex deliver_;
    ConfigurationPolicy configurationPolicy_ = ConfigurationPolicy::Perform;  // guarded by mutex_
    ConfigurationHandler onConfiguration_;                                    // guarded by mutex_
    ConfigurationCounts configurationCounts_;                                 // guarded by mutex_
    ConfigurationObserver onConfigurationStep_;                               // guarded by mutex_
    std::map<AudioObjectPropertySelector, std::uint64_t> notified_;           // guarded by mutex_

    std::unique_ptr<ControlThread> control_;
};

}  // namespace halhost
