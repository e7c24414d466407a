#include "session/Session.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/CallRecord.hpp"
#include "core/HostError.hpp"
#include "props/FourCC.hpp"
#include "session/PlugInCall.hpp"

namespace halhost
{
namespace
{

// Sessions are never destroyed before the process ends: the plug-in keeps its host reference
// and may call it from its own threads until its statics are torn down at exit. Created before
// any bundle is loaded, so it is destroyed after the bundle's statics.
std::vector<std::shared_ptr<Session>>& KeptSessions()
{
    static std::vector<std::shared_ptr<Session>> sessions;
    return sessions;
}

// The chosen clock as the process's host clock. The virtual clock is kept for the process: the
// plug-in's clock reads it until exit.
InstalledClock InstallClock(const ClockChoice& choice)
{
    InstalledClock clock;
    clock.Choice = choice;
    if (choice.Kind == ClockKind::Virtual)
    {
        static std::unique_ptr<VirtualClock> kept;
        kept = std::make_unique<VirtualClock>(choice.HostTimebase);
        kept->Install();
        clock.Virtual = kept.get();
    }
    else
    {
        InstallRealClock(choice.HostTimebase);
    }
    return clock;
}

bool MentionsDeviceList(const HostEvent& event)
{
    if (event.Object != kAudioObjectPlugInObject)
        return false;
    return std::any_of(event.Addresses.begin(), event.Addresses.end(),
                       [](const auto& a)
                       {
                           return a.mSelector == kAudioPlugInPropertyDeviceList ||
                                  a.mSelector == kAudioObjectPropertyOwnedObjects;
                       });
}

std::optional<AudioObjectID> ParseID(const std::string& text)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 10)
        return std::nullopt;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (value > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<AudioObjectID>(value);
}

bool TreeHas(const ObjectTree& tree, AudioObjectID id)
{
    if (id == kAudioObjectPlugInObject)
        return true;
    for (const DeviceNode& device : tree.Devices)
    {
        if (device.ID == id)
            return true;
        for (const StreamNode& stream : device.Streams)
            if (stream.ID == id)
                return true;
        for (const ControlNode& control : device.Controls)
            if (control.ID == id)
                return true;
    }
    return false;
}

}  // namespace

std::shared_ptr<Session> Session::Open(const std::filesystem::path& bundle,
                                       const std::filesystem::path& stateFolder,
                                       const SessionOpening& how)
{
    KeptSessions();
    std::shared_ptr<Session> session(new Session());
    session->clock_ = InstallClock(how.Clock);
    const BundleInfo info = ReadBundleInfo(bundle);
    session->storage_ = std::make_unique<StateStore>(stateFolder, info.Identifier, how.Store);
    // Never freed: the plug-in stays loaded and holds the reference (End refuses its calls).
    session->host_ = &HostInterface::Kept(*session->storage_, session->events_);
    // After the storage is open (its lock and its first read) and before the executable loads.
    if (how.Sandbox.Enabled)
        session->sandbox_ = std::make_unique<Sandbox>(bundle, info.NetworkAsked, how.Sandbox);
    session->driver_ = LoadDriver(info, how.PlugInCallBound);
    // Again now that the plug-in is loaded: the exit hook then runs before its statics go.
    HookFaults();
    KeptSessions().push_back(session);
    session->access_ =
        PropertyAccess(session->driver_.Driver, how.TraceDriverCalls, &session->callsReturned_);
    OSStatus status = 0;
    AudioServerPlugInDriverRef driver = session->driver_.Driver;
    CallPlugIn(how.PlugInCallBound, "Initialize",
               [&] { status = (*driver)->Initialize(driver, session->host_->Ref()); });
    if (status != 0)
        throw HostError(ExitCode::Bundle, "bundle " + bundle.string() +
                                              ": Initialize failed with " + StatusText(status));
    // What Initialize published needs no notification: scan it now.
    CallPlugIn(
        how.PlugInCallBound, "a property read of the first look at its objects",
        [&] { session->tree_ = EnumerateTree(session->access_); }, &session->callsReturned_);
    Session* self = session.get();
    session->control_ = std::make_unique<ControlThread>(
        session->events_, [self](const HostEvent& event) { self->HandleEvent(event); });
    return session;
}

Session::~Session()
{
    End();
}

void Session::CloseAll()
{
    for (const auto& session : KeptSessions())
        session->End();
}

void Session::End()
{
    Close();
    if (host_ != nullptr)
        host_->End();
}

void Session::Close()
{
    if (control_)
        control_->Stop();
}

ObjectTree Session::Tree() const
{
    std::lock_guard lock(mutex_);
    return tree_;
}

std::uint64_t Session::DeviceListGeneration() const
{
    std::lock_guard lock(mutex_);
    return generation_;
}

bool Session::WaitForDeviceListChange(std::uint64_t since, std::chrono::milliseconds bound) const
{
    std::unique_lock lock(mutex_);
    return treeChanged_.wait_for(lock, bound, [&] { return generation_ > since; });
}

void Session::WaitForDevicesToSettle(std::chrono::milliseconds bound, bool forAFirstDevice) const
{
    if (forAFirstDevice && Tree().Devices.empty())
        WaitForDeviceListChange(0, bound);
    // No fixed quiet time: settled once every notification the plug-in sent has been handled
    // (each device-list change re-read) and handling them brought no other. A plug-in that
    // publishes later, from a thread of its own, is what --wait is for.
    control_->WaitQuiet(std::max(bound, std::chrono::milliseconds(5000)));
}

AudioObjectID Session::FindObject(const std::string& text) const
{
    const ObjectTree tree = Tree();
    if (const auto id = ParseID(text))
        return TreeHas(tree, *id) ? *id : AudioObjectID{kAudioObjectUnknown};
    // By each listed device's own 'uid ' answer, as the audio server knows them: any driver
    // answers that, and only devices the plug-in still lists count (hidden ones too).
    for (const DeviceNode& device : tree.Devices)
        if (!device.UID.empty() && device.UID == text)
            return device.ID;
    // By name: a visible device first, as a user sees them; then a hidden one, which a user
    // who knows it (from info) may name too.
    for (const bool hidden : {false, true})
        for (const DeviceNode& device : tree.Devices)
            if (device.Hidden == hidden && device.Name == text)
                return device.ID;
    return kAudioObjectUnknown;
}

AudioObjectID Session::WaitForObject(const std::string& text, std::chrono::milliseconds bound) const
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;)
    {
        const std::uint64_t generation = DeviceListGeneration();
        if (const AudioObjectID id = FindObject(text); id != kAudioObjectUnknown)
            return id;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !WaitForDeviceListChange(generation, left))
            return FindObject(text);
    }
}

void Session::SetCycleGate(CycleGate* gate)
{
    std::lock_guard lock(mutex_);
    gate_ = gate;
}

void Session::SetDevicesGoneListener(
    std::function<void(const std::vector<AudioObjectID>&)> listener)
{
    std::lock_guard lock(mutex_);
    onDevicesGone_ = std::move(listener);
}

void Session::RefreshDevice(AudioObjectID device)
{
    DeviceNode node = EnumerateDevice(access_, device);
    std::lock_guard lock(mutex_);
    for (DeviceNode& known : tree_.Devices)
        if (known.ID == device)
            known = std::move(node);
}

std::optional<std::string> Session::StorageProblem() const
{
    if (host_ == nullptr || host_->StorageFailures() == 0)
        return std::nullopt;
    const std::optional<std::string> last = storage_->LastError();
    return std::to_string(host_->StorageFailures()) + " storage write(s) failed" +
           (last ? ": " + *last : std::string());
}

void Session::RunBetweenCycles(const std::function<void()>& work)
{
    CycleGate* gate = nullptr;
    {
        std::lock_guard lock(mutex_);
        gate = gate_;
    }
    if (gate)
        gate->RunBetweenCycles(work);
    else
        work();
}

std::uint64_t Session::PropertyNotifications(AudioObjectPropertySelector selector) const
{
    std::lock_guard lock(mutex_);
    const auto it = notified_.find(selector);
    return it == notified_.end() ? 0 : it->second;
}

bool Session::WaitForPropertyNotification(AudioObjectPropertySelector selector,
                                          std::uint64_t since,
                                          std::chrono::milliseconds bound) const
{
    std::unique_lock lock(mutex_);
    return treeChanged_.wait_for(lock, bound,
                                 [&]
                                 {
                                     const auto it = notified_.find(selector);
                                     return it != notified_.end() && it->second > since;
                                 });
}

void Session::SetEventListener(EventListener listener)
{
    std::lock_guard delivering(deliver_);
    {
        std::lock_guard lock(mutex_);
        onEvent_ = listener;
    }
    if (!listener)
        return;
    for (const auto& [event, arrived] : held_)
        listener(event, arrived);
    held_.clear();
}

void Session::HandleEvent(const HostEvent& event)
{
    const auto arrived = std::chrono::steady_clock::now();
    {
        std::lock_guard delivering(deliver_);
        EventListener listener;
        {
            std::lock_guard lock(mutex_);
            listener = onEvent_;
        }
        if (listener)
            listener(event, arrived);
        else if (held_.size() < kMostHeldEvents)
            held_.emplace_back(event, arrived);
    }
    // Counted after the host has acted on it, so a waiter reads what the change brought.
    struct Count
    {
        Session& Self;
        const HostEvent& Event;
        ~Count()
        {
            if (Event.What != HostEvent::Kind::PropertiesChanged)
                return;
            {
                std::lock_guard lock(Self.mutex_);
                for (const auto& address : Event.Addresses)
                    ++Self.notified_[address.mSelector];
            }
            Self.treeChanged_.notify_all();
        }
    } count{*this, event};
    if (event.What == HostEvent::Kind::ConfigurationChange)
    {
        HandleConfigurationChange(event);
        return;
    }
    if (MentionsDeviceList(event))
    {
        HandleDeviceListChange();
        return;
    }
    // A device's own change ('hidn', 'goin', ...) or a control's: re-read the device it
    // belongs to, so the visible list and the printed values stay right.
    const ObjectTree tree = Tree();
    for (const DeviceNode& device : tree.Devices)
    {
        const bool owns = device.ID == event.Object ||
                          std::any_of(device.Controls.begin(), device.Controls.end(),
                                      [&](const ControlNode& c) { return c.ID == event.Object; });
        if (owns)
            RefreshDevice(device.ID);
    }
}

void Session::HandleDeviceListChange()
{
    const std::vector<AudioObjectID> listed = access_.Array<AudioObjectID>(
        kAudioObjectPlugInObject, Address(kAudioPlugInPropertyDeviceList));
    const ObjectTree before = Tree();
    std::vector<AudioObjectID> gone;
    for (const DeviceNode& device : before.Devices)
        if (std::find(listed.begin(), listed.end(), device.ID) == listed.end())
            gone.push_back(device.ID);
    if (!gone.empty())
    {
        std::function<void(const std::vector<AudioObjectID>&)> listener;
        {
            std::lock_guard lock(mutex_);
            listener = onDevicesGone_;
        }
        if (listener)
            RunBetweenCycles([&] { listener(gone); });
    }
    ObjectTree after;
    after.PlugIn = before.PlugIn;
    after.PlugIn.DeviceIDs = listed;
    after.PlugIn.Owned = access_.Array<AudioObjectID>(kAudioObjectPlugInObject,
                                                      Address(kAudioObjectPropertyOwnedObjects));
    after.PlugIn.Others = EnumeratePlugInOthers(access_, after.PlugIn);
    for (AudioObjectID id : UsableDeviceIDs(access_, listed))
    {
        const DeviceNode* known = before.FindDevice(id);
        after.Devices.push_back(known ? *known : EnumerateDevice(access_, id));
    }
    {
        std::lock_guard lock(mutex_);
        tree_ = std::move(after);
        ++generation_;
    }
    treeChanged_.notify_all();
}

void Session::HandleConfigurationChange(const HostEvent& event)
{
    const bool known = Tree().FindDevice(event.Object) != nullptr;
    AudioServerPlugInDriverRef driver = driver_.Driver;
    if (!known)
    {
        MarkedDriver(DriverCall::AbortDeviceConfigurationChange, driver, event.Object)
            ->AbortDeviceConfigurationChange(driver, event.Object, event.ChangeAction,
                                             event.ChangeInfo);
        return;
    }
    ConfigurationPolicy policy;
    ConfigurationHandler handler;
    ConfigurationObserver observer;
    {
        std::lock_guard lock(mutex_);
        policy = configurationPolicy_;
        handler = onConfiguration_;
        observer = onConfigurationStep_;
        if (policy == ConfigurationPolicy::Abort)
            ++configurationCounts_.Aborted;
        else
            ++configurationCounts_.Performed;
    }
    auto tell = [&](ConfigurationStep::Kind kind, OSStatus status)
    {
        if (observer)
            observer(ConfigurationStep{kind, event.Object, status});
    };
    tell(ConfigurationStep::Kind::Requested, kAudioHardwareNoError);
    if (policy == ConfigurationPolicy::Abort)
    {
        tell(ConfigurationStep::Kind::Aborted,
             MarkedDriver(DriverCall::AbortDeviceConfigurationChange, driver, event.Object)
                 ->AbortDeviceConfigurationChange(driver, event.Object, event.ChangeAction,
                                                  event.ChangeInfo));
        return;
    }
    auto perform = [&]
    {
        const OSStatus status =
            MarkedDriver(DriverCall::PerformDeviceConfigurationChange, driver, event.Object)
                ->PerformDeviceConfigurationChange(driver, event.Object, event.ChangeAction,
                                                   event.ChangeInfo);
        if (status != 0)
        {
            std::lock_guard lock(mutex_);
            if (configurationCounts_.Failed.size() < kMostFailedPerforms)
                configurationCounts_.Failed.push_back({event.Object, event.ChangeAction, status});
        }
        RefreshDevice(event.Object);
        tell(ConfigurationStep::Kind::Performed, status);
    };
    if (handler)
    {
        // IO runs: the handler stops it on the device around the change.
        handler(event.Object, perform);
        return;
    }
    // No IO: between cycles in any case, and the host re-reads what may have changed.
    RunBetweenCycles(perform);
}

void Session::SetConfigurationPolicy(ConfigurationPolicy policy)
{
    std::lock_guard lock(mutex_);
    configurationPolicy_ = policy;
}

void Session::SetConfigurationHandler(ConfigurationHandler handler)
{
    std::lock_guard lock(mutex_);
    onConfiguration_ = std::move(handler);
}

void Session::SetConfigurationObserver(ConfigurationObserver observer)
{
    std::lock_guard lock(mutex_);
    onConfigurationStep_ = std::move(observer);
}

Session::ConfigurationCounts Session::ConfigurationChanges() const
{
    std::lock_guard lock(mutex_);
    return configurationCounts_;
}

}  // namespace halhost
