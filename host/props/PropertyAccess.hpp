// PropertyAccess: reads and writes audio object properties through the driver interface as the
// audio server does: size first, then data; every CF object received is released; array
// answers are taken as truncated to what the buffer held; a size beyond any answer's is refused
// unread. Every buffer handed to GetPropertyData is followed by guard bytes, checked after the
// call; what the plug-in did wrong with a buffer is noted in the access's CallFaultLog (copies of
// an access share it). Asks on the host's own behalf (client process 0). Control threads only
// (property calls may block or allocate in the plug-in).
#pragma once
#include <CoreAudio/AudioServerPlugIn.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "props/CallFaults.hpp"

namespace halhost
{

// The most a property answer may claim (the catalogue's answer-too-large rule): far above the
// largest documented answer, and never a zero-filled allocation of gigabytes.
constexpr UInt32 kMostPropertyBytes = 4u << 20;

// An answer: the status and, on success, the bytes. A size above kMostPropertyBytes is not
// read: the status is then kAudioHardwareBadPropertySizeError and `Claimed` holds the size.
struct PropertyData
{
    OSStatus Status = kAudioHardwareNoError;
    std::vector<std::uint8_t> Bytes;
    UInt32 Claimed = 0;  // the size GetPropertyDataSize gave
    bool Ok() const { return Status == kAudioHardwareNoError; }
    bool TooLarge() const { return Claimed > kMostPropertyBytes; }
};

inline AudioObjectPropertyAddress Address(
    AudioObjectPropertySelector selector,
    AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal,
    AudioObjectPropertyElement element = kAudioObjectPropertyElementMain)
{
    return AudioObjectPropertyAddress{selector, scope, element};
}

class PropertyAccess
{
public:
    // A traced access (--verbose) prints every property call it makes to standard error with
    // its answer, one whole line each.
    // `returned`, when given, counts every call into the plug-in that came back (how a bound on
    // a whole enumeration tells a slow plug-in from a long one).
    explicit PropertyAccess(AudioServerPlugInDriverRef driver,
                            bool traced = false,
                            std::atomic<std::uint64_t>* returned = nullptr)
        : driver_(driver), traced_(traced), returned_(returned)
    {
    }

    AudioServerPlugInDriverRef Driver() const { return driver_; }
    bool Traced() const { return traced_; }

    bool Has(AudioObjectID object, const AudioObjectPropertyAddress& address) const;
    std::optional<bool> IsSettable(AudioObjectID object,
                                   const AudioObjectPropertyAddress& address) const;

    // The raw answer: size first, then data of that size.
    PropertyData Read(AudioObjectID object,
                      const AudioObjectPropertyAddress& address,
                      const void* qualifier = nullptr,
                      UInt32 qualifierSize = 0) const;
    OSStatus Write(AudioObjectID object,
                   const AudioObjectPropertyAddress& address,
                   const void* data,
                   UInt32 size) const;

    // A fixed-size value; nothing when absent or the call fails.
    template <typename T>
    std::optional<T> Scalar(AudioObjectID object, const AudioObjectPropertyAddress& address) const
    {
        if (!Has(object, address))
            return std::nullopt;
        const PropertyData data = Read(object, address);
        if (!data.Ok() || data.Bytes.size() < sizeof(T))
            return std::nullopt;
        T value;
        std::memcpy(&value, data.Bytes.data(), sizeof(T));
        return value;
    }

    // An array value (empty when absent).
    template <typename T>
    std::vector<T> Array(AudioObjectID object,
                         const AudioObjectPropertyAddress& address,
                         const void* qualifier = nullptr,
                         UInt32 qualifierSize = 0) const
    {
        std::vector<T> values;
        if (!Has(object, address))
            return values;
        const PropertyData data = Read(object, address, qualifier, qualifierSize);
        if (!data.Ok())
            return values;
        values.resize(data.Bytes.size() / sizeof(T));
        if (!values.empty())
            std::memcpy(values.data(), data.Bytes.data(), values.size() * sizeof(T));
        return values;
    }

    // A CFString (or CFURL, read as its text) property; the received object is released.
    std::optional<std::string> String(AudioObjectID object,
                                      const AudioObjectPropertyAddress& address) const;
    // Reads a property whose data is one CF object reference and returns it (+1, the caller
    // releases) with the status.
    std::pair<OSStatus, CFTypeRef> CopyObject(AudioObjectID object,
                                              const AudioObjectPropertyAddress& address) const;

    // 'uidd': the device with this UID, kAudioObjectUnknown when there is none.
    AudioObjectID DeviceForUID(const std::string& uid) const;

    // What the plug-in did wrong with the buffers of the calls made through this access.
    const CallFaultLog& CallFaults() const { return *faults_; }

    // Guard bytes after every buffer handed to GetPropertyData: room for a few elements of any
    // documented type written too many, so hal-host's own memory is not hit by them.
    static constexpr UInt32 kGuardBytes = 256;

private:
    // One GetPropertyData into `buffer`, which holds `inSize` bytes and kGuardBytes after them,
    // noting what the plug-in did wrong with it; `sizeAnswer` is what the size call answered.
    OSStatus GuardedData(AudioObjectID object,
                         const AudioObjectPropertyAddress& address,
                         const void* qualifier,
                         UInt32 qualifierSize,
                         UInt32 sizeAnswer,
                         UInt32 inSize,
                         UInt32& used,
                         std::uint8_t* buffer) const;

    void Trace(const char* call,
               AudioObjectID object,
               const AudioObjectPropertyAddress& address,
               const std::string& answer) const;

    void Returned() const
    {
        if (returned_ != nullptr)
            returned_->fetch_add(1, std::memory_order_relaxed);
    }

    AudioServerPlugInDriverRef driver_;
    bool traced_;
    std::atomic<std::uint64_t>* returned_ = nullptr;
    std::shared_ptr<CallFaultLog> faults_ = std::make_shared<CallFaultLog>();
};

}  // namespace halhost
