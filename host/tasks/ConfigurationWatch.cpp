/*
 * Keeps the last known configuration values of each device and turns a difference seen outside
 * Perform into findings. Start records the baseline and registers with the session, whose steps
 * arrive in OnStep; IO moments and the callers' own rechecks come in through Recheck and
 * RecheckAll. These paths share RecheckLocked, which compares a fresh reading with the stored one
 * and then replaces it, while a performed change replaces the stored reading without comparing.
 * mutex_ is held across reading, comparing and noting, so two threads cannot report the same
 * difference twice. OnStep also counts steps per device, which StepsOf and WaitForHandled expose
 * to whoever provokes changes.
 */
#include "tasks/ConfigurationWatch.hpp"

#include <algorithm>
#include <exception>

namespace halhost
{
namespace
{

const char* CallOf(IoMoment::Kind kind)
{
    switch (kind)
    {
        case IoMoment::Kind::ClientAdded:
            return "AddDeviceClient";
        case IoMoment::Kind::Started:
            return "StartIO";
        case IoMoment::Kind::Stopped:
            return "StopIO";
        case IoMoment::Kind::ClientRemoved:
            return "RemoveDeviceClient";
    }
    // Reached for a kind that has no case above, so a finding still names some call.
    return "IO";
}

}  // namespace

ConfigurationWatch::ConfigurationWatch(Session& session) : session_(session) {}

std::shared_ptr<ConfigurationWatch> ConfigurationWatch::Start(Session& session)
{
    // The constructor is private, so std::make_shared could not reach it. The object must still be
    // owned by a shared_ptr, because Moments relies on weak_from_this.
    std::shared_ptr<ConfigurationWatch> watch(new ConfigurationWatch(session));
    {
        // The baseline is taken before the observer is registered, so the first step that arrives
        // already has a reading to be compared with.
        std::lock_guard lock(watch->mutex_);
        const ObjectTree tree = session.Tree();
        for (const DeviceNode& device : tree.Devices)
            watch->readings_[device.ID] = ReadConfigurationValues(session.Access(), device.ID);
    }
    session.SetConfigurationObserver(
        [watch](const Session::ConfigurationStep& step)
        {
            try
            {
                watch->OnStep(step);
            }
            catch (const std::exception&)
            {
                // The host performs or aborts the change all the same; one reading is missed.
            }
        });
    return watch;
}

void ConfigurationWatch::Stop()
{
    // Replacing the observer with an empty one gives up the shared pointer its lambda captured,
    // which would otherwise keep the watch alive.
    session_.SetConfigurationObserver({});
}

void ConfigurationWatch::SetPass(const std::string& pass)
{
    std::lock_guard lock(mutex_);
    pass_ = pass;
}

void ConfigurationWatch::SetStage(const std::string& stage)
{
    std::lock_guard lock(mutex_);
    stage_ = stage;
}

void ConfigurationWatch::Recheck(AudioObjectID device,
                                 const std::string& call,
                                 const std::string& moment)
{
    std::lock_guard lock(mutex_);
    RecheckLocked(device, call, moment);
}

void ConfigurationWatch::RecheckAll(const std::string& call, const std::string& moment)
{
    // The tree is fetched before the lock is taken; a device that disappears in between is sorted
    // out by the list check in RecheckLocked.
    const ObjectTree tree = session_.Tree();
    std::lock_guard lock(mutex_);
    for (const DeviceNode& device : tree.Devices)
        RecheckLocked(device.ID, call, moment);
}

void ConfigurationWatch::RecheckLocked(AudioObjectID device,
                                       const std::string& call,
                                       const std::string& moment)
{
    // A device the plug-in no longer lists answers nothing: not a change of its configuration.
    const std::vector<AudioObjectID> listed = session_.Access().Array<AudioObjectID>(
        kAudioObjectPlugInObject, Address(kAudioPlugInPropertyDeviceList));
    if (std::find(listed.begin(), listed.end(), device) == listed.end())
    {
        // Dropping the reading means that a device listed again later under this ID starts a new
        // record instead of being compared with its old values.
        readings_.erase(device);
        return;
    }
    ConfigurationValues now = ReadConfigurationValues(session_.Access(), device);
    const auto known = readings_.find(device);
    if (known != readings_.end())
    {
        // With moment "after StartIO" and stage "while the host set X", the finding says "after
        // StartIO, while the host set X".
        const std::string when = stage_.empty() ? moment : moment + ", " + stage_;
        NoteLocked(device, ConfigurationDifferences(known->second, now, call, when));
    }
    // A device first seen now (published late) starts its record here.
    readings_[device] = std::move(now);
}

void ConfigurationWatch::NoteLocked(AudioObjectID device, std::vector<Finding> found)
{
    // The cap counts per device over the whole life of the watch, not per pass. If a device yields
    // 20 findings, the first 16 are stored and more_ ends at 4.
    for (Finding& finding : found)
    {
        finding.Pass = pass_;
        std::size_t& kept = kept_[device];
        if (kept < kMostPerDevice)
        {
            ++kept;
            findings_.push_back(std::move(finding));
        }
        else
            ++more_[device];
    }
}

IoMomentObserver ConfigurationWatch::Moments()
{
    // A weak pointer lets the returned observer outlive the watch: once the watch is gone, a
    // moment does nothing.
    std::weak_ptr<ConfigurationWatch> weak = weak_from_this();
    return [weak](const IoMoment& moment)
    {
        const auto watch = weak.lock();
        if (!watch)
            return;
        try
        {
            watch->Recheck(moment.Device, CallOf(moment.What),
                           std::string("after ") + CallOf(moment.What) + " of client " +
                               std::to_string(moment.Client) + " at frame " +
                               std::to_string(moment.Frame));
        }
        catch (const std::exception&)
        {
            // A reading the host could not make (out of memory) misses one moment, not the pass.
        }
    };
}

void ConfigurationWatch::OnStep(const Session::ConfigurationStep& step)
{
    {
        // Held for the whole step, so a thread asking for the counts sees them together with the
        // reading that belongs to them.
        std::lock_guard lock(mutex_);
        Steps& steps = steps_[step.Device];
        switch (step.What)
        {
            case Session::ConfigurationStep::Kind::Requested:
                ++steps.Requested;
                // Compared before Perform runs, because afterwards an early change could no longer
                // be told from the one Perform is allowed to make.
                RecheckLocked(step.Device, "RequestDeviceConfigurationChange",
                              "when the host took up the device's configuration-change request, "
                              "before PerformDeviceConfigurationChange");
                break;
            case Session::ConfigurationStep::Kind::Performed:
                // What Perform made is the device's configuration from now on.
                readings_[step.Device] = ReadConfigurationValues(session_.Access(), step.Device);
                ++steps.Performed;
                steps.LastStatus = step.Status;
                break;
            case Session::ConfigurationStep::Kind::Aborted:
                // An aborted change must leave the values alone, so this compares with the stored
                // reading instead of adopting the new one as Performed does.
                RecheckLocked(step.Device, "AbortDeviceConfigurationChange",
                              "after the host aborted the device's configuration-change request");
                ++steps.Aborted;
                steps.LastStatus = step.Status;
                break;
        }
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    stepped_.notify_all();
}

ConfigurationWatch::Steps ConfigurationWatch::StepsOf(AudioObjectID device) const
{
    std::lock_guard lock(mutex_);
    const auto it = steps_.find(device);
    // A device without any step so far reads as all zeros, which makes the result usable as a
    // "before" count.
    return it == steps_.end() ? Steps{} : it->second;
}

bool ConfigurationWatch::WaitForHandled(AudioObjectID device,
                                        std::uint64_t handled,
                                        std::chrono::milliseconds bound) const
{
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so a step handled between the caller's StepsOf and
    // this call is not missed. With `handled` at 3, it returns true once performed and aborted add
    // up to 4. Steps of other devices wake it too, but it goes back to waiting.
    return stepped_.wait_for(lock, bound,
                             [&]
                             {
                                 const auto it = steps_.find(device);
                                 return it != steps_.end() && it->second.Handled() > handled;
                             });
}

std::vector<Finding> ConfigurationWatch::Findings() const
{
    std::lock_guard lock(mutex_);
    std::vector<Finding> all = findings_;
    // The summary goes into the returned copy, not into findings_, so repeated calls do not pile
    // up summaries.
    for (const auto& [device, more] : more_)
        if (more > 0)
            all.push_back({Rule::ConfigurationChangedUnasked, device, "configuration values",
                           std::to_string(more) +
                               " more changes on this device outside Perform, not listed"});
    return all;
}

}  // namespace halhost
