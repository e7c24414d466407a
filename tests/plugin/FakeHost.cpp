// FakeHost.cpp: see FakeHost.hpp.
#include "FakeHost.hpp"

#include <utility>

namespace quendrel::test
{

// The driver calls the host through a table of C function pointers; each static callback finds its
// FakeHost from the table's address and works on the in-memory storage and counters under one
// mutex. Each callback ends or begins its change with Touched, which moves a generation number and
// wakes WaitUntil, so a test can sleep until the driver has done something. Stored values are
// owned references: what goes in is retained or adopted, and what is replaced or deleted is
// released. ToString turns the CFString keys of the callbacks into the map's keys.
std::string ToString(CFStringRef text)
{
    if (text == nullptr)
        return {};
    // The size is an upper bound for the encoded text, plus one byte for the terminating NUL.
    const CFIndex size =
        CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1;
    std::string buffer(static_cast<std::size_t>(size), '\0');
    if (!CFStringGetCString(text, buffer.data(), size, kCFStringEncodingUTF8))
        return {};
    // Cuts the buffer at the NUL; otherwise the unused tail would stay in the string and map
    // lookups by key would miss.
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

FakeHost::FakeHost()
{
    shim_.Interface.PropertiesChanged = &FakeHost::PropertiesChanged;
    shim_.Interface.CopyFromStorage = &FakeHost::CopyFromStorage;
    shim_.Interface.WriteToStorage = &FakeHost::WriteToStorage;
    shim_.Interface.DeleteFromStorage = &FakeHost::DeleteFromStorage;
    shim_.Interface.RequestDeviceConfigurationChange = &FakeHost::RequestDeviceConfigurationChange;
    // The callbacks are static and find the object through this pointer. It stays valid because a
    // FakeHost can't be copied.
    shim_.Owner = this;
}

// Takes no lock, so the driver must have stopped calling the host by now.
FakeHost::~FakeHost()
{
    for (const auto& [key, value] : storage_)
        CFRelease(value);
}

void FakeHost::FailStorageWrites(bool fail)
{
    std::lock_guard lock(mutex_);
    failWrites_ = fail;
}

FakeHost& FakeHost::From(AudioServerPlugInHostRef ref)
{
    // Sound only while Interface is the first member of Shim, as the two then share one address.
    return *reinterpret_cast<const Shim*>(ref)->Owner;
}

void FakeHost::Touched()
{
    ++generation_;
    changed_.notify_all();
}

void FakeHost::StoreString(const std::string& key, const std::string& value)
{
    CFStringRef text =
        CFStringCreateWithCString(kCFAllocatorDefault, value.c_str(), kCFStringEncodingUTF8);
    std::lock_guard lock(mutex_);
    if (const auto it = storage_.find(key); it != storage_.end())
        CFRelease(it->second);
    // The map takes over the reference from the Create call, so there is no extra retain. The
    // test's own store is not counted in storageCalls_.
    storage_[key] = text;
    Touched();
}

std::optional<std::string> FakeHost::StoredString(const std::string& key) const
{
    std::lock_guard lock(mutex_);
    const auto it = storage_.find(key);
    if (it == storage_.end() || CFGetTypeID(it->second) != CFStringGetTypeID())
        return std::nullopt;
    return ToString(static_cast<CFStringRef>(it->second));
}

bool FakeHost::IsStored(const std::string& key) const
{
    std::lock_guard lock(mutex_);
    return storage_.count(key) != 0;
}

int FakeHost::StorageCalls() const
{
    std::lock_guard lock(mutex_);
    return storageCalls_;
}

std::map<std::string, CFPropertyListRef> FakeHost::CopyStorage() const
{
    std::lock_guard lock(mutex_);
    std::map<std::string, CFPropertyListRef> copy;
    // Both maps now own a reference to each value, so the copy outlives this host.
    for (const auto& [key, value] : storage_)
        copy[key] = CFRetain(value);
    return copy;
}

// Takes over the caller's references without retaining them, which fits the result of CopyStorage:
// the retain made there is the one released here later.
void FakeHost::AdoptStorage(std::map<std::string, CFPropertyListRef> values)
{
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : storage_)
        CFRelease(value);
    storage_ = std::move(values);
    Touched();
}

void FakeHost::SetListener(Listener listener)
{
    listener_ = std::move(listener);
}

int FakeHost::DeviceListChanges() const
{
    std::lock_guard lock(mutex_);
    return deviceListChanges_;
}

int FakeHost::PendingConfigurationChanges() const
{
    std::lock_guard lock(mutex_);
    return pendingChanges_;
}

bool FakeHost::WaitUntil(const std::function<bool()>& predicate, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    for (;;)
    {
        // Read before the predicate runs unlocked. If the driver calls in meanwhile, say from 7 to
        // 8, the wait below sees 8 != 7 and returns at once, so that wake-up isn't lost.
        const std::uint64_t seen = generation_;
        // The predicate may call StorageCalls and the like, which lock the same non-recursive
        // mutex.
        lock.unlock();
        if (predicate())
            return true;
        lock.lock();
        if (!changed_.wait_until(lock, deadline, [&] { return generation_ != seen; }))
        {
            lock.unlock();
            // One last look at the deadline, for a condition that came true without a call into
            // the host.
            return predicate();
        }
    }
}

OSStatus FakeHost::PropertiesChanged(AudioServerPlugInHostRef host,
                                     AudioObjectID objectID,
                                     UInt32 count,
                                     const AudioObjectPropertyAddress* addresses)
{
    FakeHost& self = From(host);
    const std::vector<AudioObjectPropertyAddress> list(addresses, addresses + count);
    // Runs before the lock, so the listener may query the host, and before the count, so a test
    // that waits on DeviceListChanges knows that the listener has returned.
    if (self.listener_)
        self.listener_(objectID, list);
    std::lock_guard lock(self.mutex_);
    for (const auto& address : list)
    {
        if (objectID == kAudioObjectPlugInObject &&
            address.mSelector == kAudioPlugInPropertyDeviceList)
            ++self.deviceListChanges_;
    }
    self.Touched();
    return kAudioHardwareNoError;
}

OSStatus FakeHost::CopyFromStorage(AudioServerPlugInHostRef host,
                                   CFStringRef key,
                                   CFPropertyListRef* outData)
{
    FakeHost& self = From(host);
    std::lock_guard lock(self.mutex_);
    ++self.storageCalls_;
    self.Touched();
    // A missing key gives null with a success status. A found value carries a new reference that
    // the caller must release.
    const auto it = self.storage_.find(ToString(key));
    *outData = it == self.storage_.end() ? nullptr : CFRetain(it->second);
    return kAudioHardwareNoError;
}

OSStatus FakeHost::WriteToStorage(AudioServerPlugInHostRef host,
                                  CFStringRef key,
                                  CFPropertyListRef data)
{
    FakeHost& self = From(host);
    std::lock_guard lock(self.mutex_);
    ++self.storageCalls_;
    if (self.failWrites_)
    {
        // A refused write still wakes waiters, so a test can wait for the attempt; the old value
        // stays.
        self.Touched();
        return kAudioHardwareUnspecifiedError;
    }
    // A new key gets a null slot here, which is how the next test tells it from a value to
    // release.
    auto& slot = self.storage_[ToString(key)];
    if (slot != nullptr)
        CFRelease(slot);
    slot = CFRetain(data);
    self.Touched();
    return kAudioHardwareNoError;
}

// Deleting a key that isn't stored also succeeds and is counted.
OSStatus FakeHost::DeleteFromStorage(AudioServerPlugInHostRef host, CFStringRef key)
{
    FakeHost& self = From(host);
    std::lock_guard lock(self.mutex_);
    ++self.storageCalls_;
    if (const auto it = self.storage_.find(ToString(key)); it != self.storage_.end())
    {
        CFRelease(it->second);
        self.storage_.erase(it);
    }
    self.Touched();
    return kAudioHardwareNoError;
}

OSStatus FakeHost::RequestDeviceConfigurationChange(AudioServerPlugInHostRef host,
                                                    AudioObjectID deviceID,
                                                    UInt64 action,
                                                    void* info)
{
    (void)deviceID;
    (void)action;
    (void)info;
    FakeHost& self = From(host);
    std::lock_guard lock(self.mutex_);
    // The change is only counted, never carried out here, so the driver gets no callback for it.
    ++self.pendingChanges_;
    self.Touched();
    return kAudioHardwareNoError;
}

}  // namespace quendrel::test
