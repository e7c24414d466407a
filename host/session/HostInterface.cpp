#include "session/HostInterface.hpp"

#include <cstddef>
#include <type_traits>

namespace halhost
{

HostInterface::HostInterface(StateStore& storage, EventQueue& events)
    : table_{{&PropertiesChanged, &CopyFromStorage, &WriteToStorage, &DeleteFromStorage,
              &RequestDeviceConfigurationChange},
             this},
      storage_(storage),
      events_(events)
{
    static_assert(std::is_standard_layout_v<Table> && offsetof(Table, Functions) == 0);
}

HostInterface& HostInterface::From(AudioServerPlugInHostRef host)
{
    return *reinterpret_cast<const Table*>(host)->Owner;
}

OSStatus HostInterface::PropertiesChanged(AudioServerPlugInHostRef host,
                                          AudioObjectID object,
                                          UInt32 count,
                                          const AudioObjectPropertyAddress* addresses)
{
    if (host == nullptr || (count > 0 && addresses == nullptr))
        return kAudioHardwareIllegalOperationError;
    try
    {
        HostEvent event;
        event.What = HostEvent::Kind::PropertiesChanged;
        event.Object = object;
        event.Addresses.assign(addresses, addresses + count);
        From(host).events_.Push(std::move(event));
        return kAudioHardwareNoError;
    }
    catch (...)
    {
        return kAudioHardwareUnspecifiedError;
    }
}

OSStatus HostInterface::CopyFromStorage(AudioServerPlugInHostRef host,
                                        CFStringRef key,
                                        CFPropertyListRef* outData)
{
    if (host == nullptr || key == nullptr || outData == nullptr)
        return kAudioHardwareIllegalOperationError;
    try
    {
        // A missing key is no error: null data.
        *outData = From(host).storage_.Copy(key);
        return kAudioHardwareNoError;
    }
    catch (...)
    {
        *outData = nullptr;
        return kAudioHardwareUnspecifiedError;
    }
}

OSStatus HostInterface::WriteToStorage(AudioServerPlugInHostRef host,
                                       CFStringRef key,
                                       CFPropertyListRef data)
{
    if (host == nullptr || key == nullptr || data == nullptr)
        return kAudioHardwareIllegalOperationError;
    HostInterface& self = From(host);
    try
    {
        if (self.storage_.Write(key, data))
        {
            {
                std::lock_guard lock(self.writesMutex_);
                ++self.writes_;
            }
            self.written_.notify_all();
            return kAudioHardwareNoError;
        }
    }
    catch (...)
    {
    }
    ++self.storageFailures_;
    return kAudioHardwareUnspecifiedError;
}

std::uint64_t HostInterface::StorageWrites() const
{
    std::lock_guard lock(writesMutex_);
    return writes_;
}

bool HostInterface::WaitForStorageWrite(std::uint64_t since, std::chrono::milliseconds bound) const
{
    std::unique_lock lock(writesMutex_);
    return written_.wait_for(lock, bound, [&] { return writes_ > since; });
}

OSStatus HostInterface::DeleteFromStorage(AudioServerPlugInHostRef host, CFStringRef key)
{
    if (host == nullptr || key == nullptr)
        return kAudioHardwareIllegalOperationError;
    HostInterface& self = From(host);
    try
    {
        if (self.storage_.Delete(key))
            return kAudioHardwareNoError;
    }
    catch (...)
    {
    }
    ++self.storageFailures_;
    return kAudioHardwareUnspecifiedError;
}

OSStatus HostInterface::RequestDeviceConfigurationChange(AudioServerPlugInHostRef host,
                                                         AudioObjectID device,
                                                         UInt64 action,
                                                         void* info)
{
    if (host == nullptr)
        return kAudioHardwareIllegalOperationError;
    try
    {
        HostEvent event;
        event.What = HostEvent::Kind::ConfigurationChange;
        event.Object = device;
        event.ChangeAction = action;
        event.ChangeInfo = info;
        From(host).events_.Push(std::move(event));
        return kAudioHardwareNoError;
    }
    catch (...)
    {
        return kAudioHardwareUnspecifiedError;
    }
}

}  // namespace halhost
