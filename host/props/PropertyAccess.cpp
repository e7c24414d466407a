/*
 * Each public operation asks the plug-in through its function table, and each call is counted once
 * it has come back. Reads take two steps: the size is asked first, then the data is fetched
 * through one shared helper that plants a guard pattern behind the buffer and checks it
 * afterwards. Raw bytes, single object references and the UID lookup all go through that helper,
 * so buffer faults are judged in one place and noted in the shared fault log. A noted fault does
 * not fail the call: the caller still gets the plug-in's status, and an overstated size is cut to
 * the buffer where bytes are returned.
 */
#include "props/PropertyAccess.hpp"

#include <algorithm>
#include <cstdio>

#include "core/CallRecord.hpp"
#include "core/CfRef.hpp"
#include "core/TerminalText.hpp"
#include "props/FourCC.hpp"

namespace halhost
{
namespace
{

constexpr pid_t kHostProcess = 0;

std::string AddressText(AudioObjectID object, const AudioObjectPropertyAddress& address)
{
    return "object " + std::to_string(object) + " '" + FourCCText(address.mSelector) + "' '" +
           FourCCText(address.mScope) + "' " + std::to_string(address.mElement);
}

// What the guard after a buffer holds before a call: a pattern unlike plain data.
std::uint8_t GuardByte(UInt32 index)
{
    // The multiplier is odd, so over 256 consecutive indexes every byte value occurs exactly once:
    // index 0 gives 0xA5, index 1 gives 0x9E, index 2 gives 0xD3. An overrun that writes one
    // constant value can therefore match the pattern in at most one place.
    return static_cast<std::uint8_t>(0xA5 ^ (index * 0x3B));
}

// The detail is dropped on failure, so callers may pass a size or flag that a failed call left at
// its initial value.
std::string Answer(OSStatus status, const std::string& detail = {})
{
    if (status != 0)
        return StatusText(status);
    return detail.empty() ? std::string("ok") : "ok, " + detail;
}

}  // namespace

// One line per driver call, whole (one fprintf), so lines of two threads do not mix; counted
// as returned either way.
void PropertyAccess::Trace(const char* call,
                           AudioObjectID object,
                           const AudioObjectPropertyAddress& address,
                           const std::string& answer) const
{
    // Every driver call of this class is traced once it has returned.
    Returned();
    if (!traced_)
        return;
    PrintMessage(std::string("driver ") + call + "(" + AddressText(object, address) + ") -> " +
                 answer);
}

bool PropertyAccess::Has(AudioObjectID object, const AudioObjectPropertyAddress& address) const
{
    const bool has = MarkedDriver(DriverCall::HasProperty, driver_, object, 0, address.mSelector)
                         ->HasProperty(driver_, object, kHostProcess, &address) != 0;
    Trace("HasProperty", object, address, has ? "yes" : "no");
    return has;
}

// Three outcomes: nothing when the call failed, otherwise the plug-in's yes or no. Callers must
// test for a value before reading the flag.
std::optional<bool> PropertyAccess::IsSettable(AudioObjectID object,
                                               const AudioObjectPropertyAddress& address) const
{
    Boolean settable = 0;
    const OSStatus status =
        MarkedDriver(DriverCall::IsPropertySettable, driver_, object, 0, address.mSelector)
            ->IsPropertySettable(driver_, object, kHostProcess, &address, &settable);
    Trace("IsPropertySettable", object, address, Answer(status, settable ? "yes" : "no"));
    if (status != 0)
        return std::nullopt;
    return settable != 0;
}

PropertyData PropertyAccess::Read(AudioObjectID object,
                                  const AudioObjectPropertyAddress& address,
                                  const void* qualifier,
                                  UInt32 qualifierSize) const
{
    PropertyData data;
    UInt32 size = 0;
    data.Status =
        MarkedDriver(DriverCall::GetPropertyDataSize, driver_, object, 0, address.mSelector)
            ->GetPropertyDataSize(driver_, object, kHostProcess, &address, qualifierSize, qualifier,
                                  &size);
    Trace("GetPropertyDataSize", object, address,
          Answer(data.Status, std::to_string(size) + " bytes"));
    if (!data.Ok())
        return data;
    data.Claimed = size;
    // Checked before the allocation, so an absurd claim costs no memory. Exactly
    // kMostPropertyBytes is still read. On refusal the status becomes an error, Bytes stays empty,
    // and Claimed keeps the size so that TooLarge() can tell this apart from an ordinary failure.
    if (data.TooLarge())
    {
        data.Status = kAudioHardwareBadPropertySizeError;
        return data;
    }
    // The guard bytes also keep the pointer non-null when the answered size is 0; the data call is
    // still made then.
    data.Bytes.assign(std::size_t{size} + kGuardBytes, 0);
    UInt32 used = 0;
    data.Status =
        GuardedData(object, address, qualifier, qualifierSize, size, size, used, data.Bytes.data());
    if (!data.Ok())
    {
        data.Bytes.clear();
        return data;
    }
    // Drops the guard bytes and whatever the plug-in did not fill. With a size of 12, a used count
    // of 8 leaves 8 bytes, and a used count of 20 leaves 12, since bytes beyond the buffer were
    // never part of the answer.
    data.Bytes.resize(std::min(used, size));
    return data;
}

OSStatus PropertyAccess::GuardedData(AudioObjectID object,
                                     const AudioObjectPropertyAddress& address,
                                     const void* qualifier,
                                     UInt32 qualifierSize,
                                     UInt32 sizeAnswer,
                                     UInt32 inSize,
                                     UInt32& used,
                                     std::uint8_t* buffer) const
{
    // The guard starts at inSize, not at sizeAnswer. The two differ when a caller fetches one
    // fixed-size value although the plug-in claimed more, and a write of the claimed size then
    // lands in the guard.
    std::uint8_t* guard = buffer + inSize;
    for (UInt32 i = 0; i < kGuardBytes; ++i)
        guard[i] = GuardByte(i);
    used = 0;
    const OSStatus status =
        MarkedDriver(DriverCall::GetPropertyData, driver_, object, 0, address.mSelector)
            ->GetPropertyData(driver_, object, kHostProcess, &address, qualifierSize, qualifier,
                              inSize, &used, buffer);
    Trace("GetPropertyData", object, address, Answer(status, std::to_string(used) + " bytes"));
    CallFault fault;
    fault.Object = object;
    fault.Address = address;
    fault.QualifierSize = qualifierSize;
    fault.SizeAnswer = sizeAnswer;
    fault.InSize = inSize;
    fault.Used = used;
    // Written past the buffer whether or not the call then failed.
    for (UInt32 i = 0; i < kGuardBytes; ++i)
        fault.GuardChanged += guard[i] != GuardByte(i) ? 1 : 0;
    // One call can be noted twice, first for writing past the buffer and then for its used count;
    // the same record serves both with a different kind.
    if (fault.GuardChanged != 0)
    {
        fault.What = CallFault::Kind::WrotePastBuffer;
        faults_->Note(fault);
    }
    // After a failure the used count means nothing, so only the guard check applies to failed
    // calls.
    if (status != kAudioHardwareNoError)
        return status;
    if (used > inSize)
    {
        fault.What = CallFault::Kind::SizeOverBuffer;
        faults_->Note(fault);
    }
    else if (inSize == sizeAnswer && used < inSize)
    {
        // The value may have changed between the two calls (a list that shrank); the driver
        // disagrees with itself only when the size call still answers what it did.
        UInt32 again = 0;
        const OSStatus asked =
            MarkedDriver(DriverCall::GetPropertyDataSize, driver_, object, 0, address.mSelector)
                ->GetPropertyDataSize(driver_, object, kHostProcess, &address, qualifierSize,
                                      qualifier, &again);
        Trace("GetPropertyDataSize", object, address,
              Answer(asked, std::to_string(again) + " bytes"));
        // Say the size was 12 and 8 bytes were used. If the size call now answers 8, the list
        // shrank in between and nothing is noted; if it still answers 12, the two calls contradict
        // each other.
        if (asked == kAudioHardwareNoError && again == sizeAnswer)
        {
            fault.What = CallFault::Kind::SizeDisagrees;
            faults_->Note(fault);
        }
    }
    return status;
}

OSStatus PropertyAccess::Write(AudioObjectID object,
                               const AudioObjectPropertyAddress& address,
                               const void* data,
                               UInt32 size) const
{
    const OSStatus status =
        MarkedDriver(DriverCall::SetPropertyData, driver_, object, 0, address.mSelector)
            ->SetPropertyData(driver_, object, kHostProcess, &address, 0, nullptr, size, data);
    Trace("SetPropertyData", object, address, Answer(status, std::to_string(size) + " bytes"));
    return status;
}

std::pair<OSStatus, CFTypeRef> PropertyAccess::CopyObject(
    AudioObjectID object,
    const AudioObjectPropertyAddress& address) const
{
    UInt32 size = 0;
    OSStatus status =
        MarkedDriver(DriverCall::GetPropertyDataSize, driver_, object, 0, address.mSelector)
            ->GetPropertyDataSize(driver_, object, kHostProcess, &address, 0, nullptr, &size);
    Trace("GetPropertyDataSize", object, address, Answer(status, std::to_string(size) + " bytes"));
    if (status != 0)
        return {status, nullptr};
    // A smaller answer cannot hold a reference, so it is refused before the data call, and no
    // object is received that would need releasing.
    if (size < sizeof(CFTypeRef))
        return {kAudioHardwareBadPropertySizeError, nullptr};
    // Zeroed so that a call which succeeds without writing anything yields a null reference
    // instead of stack garbage.
    std::uint8_t buffer[sizeof(CFTypeRef) + kGuardBytes] = {};
    UInt32 used = 0;
    status = GuardedData(object, address, nullptr, 0, size, sizeof(CFTypeRef), used, buffer);
    if (status != 0)
    {
        // A failed call hands nothing over.
        return {status, nullptr};
    }
    CFTypeRef value = nullptr;
    std::memcpy(&value, buffer, sizeof value);
    return {status, value};
}

std::optional<std::string> PropertyAccess::String(AudioObjectID object,
                                                  const AudioObjectPropertyAddress& address) const
{
    if (!Has(object, address))
        return std::nullopt;
    auto [status, value] = CopyObject(object, address);
    // Takes ownership before any check, so every return path below releases the object.
    CfRef<CFTypeRef> owned(value);
    if (status != 0 || !owned)
        return std::nullopt;
    // CFURLGetString returns a string that belongs to the URL, so the URL must stay owned until
    // the text has been copied out.
    if (CFGetTypeID(owned.Get()) == CFURLGetTypeID())
        return CfStringText(CFURLGetString(static_cast<CFURLRef>(owned.Get())));
    return CfStringText(owned.Get());
}

AudioObjectID PropertyAccess::DeviceForUID(const std::string& uid) const
{
    CfRef<CFStringRef> text = MakeCfString(uid);
    if (!text)
        return kAudioObjectUnknown;
    // The qualifier is the reference itself, passed by address with pointer size. `text` keeps the
    // string alive across both calls.
    const CFStringRef qualifier = text.Get();
    const auto address = Address(kAudioPlugInPropertyTranslateUIDToDevice);
    UInt32 size = 0;
    const OSStatus sized =
        MarkedDriver(DriverCall::GetPropertyDataSize, driver_, kAudioObjectPlugInObject, 0,
                     address.mSelector)
            ->GetPropertyDataSize(driver_, kAudioObjectPlugInObject, kHostProcess, &address,
                                  sizeof qualifier, &qualifier, &size);
    // Counted directly, because this size call does not go through Trace, which does the counting
    // for the others.
    Returned();
    if (sized != 0 || size < sizeof(AudioObjectID))
        return kAudioObjectUnknown;
    std::uint8_t buffer[sizeof(AudioObjectID) + kGuardBytes] = {};
    UInt32 used = 0;
    const OSStatus status =
        GuardedData(kAudioObjectPlugInObject, address, &qualifier, sizeof qualifier, size,
                    sizeof(AudioObjectID), used, buffer);
    // The used count is tested as well as the status, so a short answer is not taken for an object
    // ID.
    if (status != 0 || used < sizeof(AudioObjectID))
        return kAudioObjectUnknown;
    AudioObjectID device = kAudioObjectUnknown;
    std::memcpy(&device, buffer, sizeof device);
    return device;
}

}  // namespace halhost
