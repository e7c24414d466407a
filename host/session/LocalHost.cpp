/*
 * Hosts a driver in-process by joining a property store, an event queue and the host interface
 * that works on both. Strings are converted to Core Foundation objects on their way to the store,
 * and queued configuration changes wait until the owner drains them.
 */
#include "session/LocalHost.hpp"

#include <utility>

#include "core/CfRef.hpp"

namespace halhost
{

LocalHost::LocalHost(HostInterfaceHooks hooks, std::shared_ptr<StateStore> storage)
    : storage_(storage ? std::move(storage) : std::make_shared<StateStore>())
{
    hooks.QueuePropertyChanges = false;
    // The interface takes the store and queue by reference; being declared last, it is destroyed
    // before either.
    interface_ = std::make_unique<HostInterface>(*storage_, events_, std::move(hooks));
}

bool LocalHost::StoreString(const std::string& key, const std::string& text)
{
    const CfRef<CFStringRef> cfKey = MakeCfString(key);
    const CfRef<CFStringRef> value = MakeCfString(text);
    // A failed conversion short-circuits to false without reaching the store.
    const bool stored = cfKey && value && storage_->Write(cfKey.Get(), value.Get());
    interface_->Touch();
    return stored;
}

std::optional<std::string> LocalHost::StoredString(const std::string& key) const
{
    const CfRef<CFStringRef> cfKey = MakeCfString(key);
    if (!cfKey)
        return std::nullopt;
    const CfRef<CFPropertyListRef> value(storage_->Copy(cfKey.Get()));
    return CfStringText(value.Get());
}

bool LocalHost::IsStored(const std::string& key) const
{
    const CfRef<CFStringRef> cfKey = MakeCfString(key);
    // Unlike StoredString, a value of any type counts; an unconvertible key reads as not stored.
    const CfRef<CFPropertyListRef> value(cfKey ? storage_->Copy(cfKey.Get()) : nullptr);
    return static_cast<bool>(value);
}

std::size_t LocalHost::PerformConfigurationChanges(AudioServerPlugInDriverRef driver, bool abort)
{
    std::size_t done = 0;
    // Runs until the queue is empty, so a request queued during a driver call is handled in this
    // same pass.
    while (std::optional<HostEvent> event = events_.TryPop())
    {
        if (event->What != HostEvent::Kind::ConfigurationChange)
            continue;
        if (abort)
            (*driver)->AbortDeviceConfigurationChange(driver, event->Object, event->ChangeAction,
                                                      event->ChangeInfo);
        else
            (*driver)->PerformDeviceConfigurationChange(driver, event->Object, event->ChangeAction,
                                                        event->ChangeInfo);
        // Counts calls made, whatever status the driver returned.
        ++done;
    }
    return done;
}

}  // namespace halhost
