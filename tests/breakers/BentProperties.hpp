// A kit object (device, stream or plug-in) whose properties a breaker may bend: BentSize,
// BentAnswer and BentSet answer in the kit's place where they choose to, AfterKitAnswer changes
// what the kit answered. Every other call is the kit's.
#pragma once
#include <aspl/Object.hpp>

#include <CoreAudio/AudioServerPlugIn.h>

#include <cstring>
#include <optional>

namespace quendrel::breakers
{

// What a property call asks.
struct PropertyAsk
{
    AudioObjectPropertySelector Selector;
    UInt32 QualifierSize;
};

// The buffer of a data call.
struct PropertyBuffer
{
    UInt32 Size;
    UInt32* OutSize;
    void* Data;

    // Answers `value`, if the buffer holds it.
    template <typename T>
    bool Put(const T& value) const
    {
        if (Size < sizeof(T))
            return false;
        std::memcpy(Data, &value, sizeof value);
        *OutSize = sizeof value;
        return true;
    }
};

template <class KitObject>
class BentProperties : public KitObject
{
public:
    using KitObject::KitObject;

    OSStatus GetPropertyDataSize(AudioObjectID objectID,
                                 pid_t clientPID,
                                 const AudioObjectPropertyAddress* address,
                                 UInt32 qualifierDataSize,
                                 const void* qualifierData,
                                 UInt32* outDataSize) const final
    {
        if (const std::optional<UInt32> size = BentSize({address->mSelector, qualifierDataSize}))
        {
            *outDataSize = *size;
            return kAudioHardwareNoError;
        }
        return KitObject::GetPropertyDataSize(objectID, clientPID, address, qualifierDataSize,
                                              qualifierData, outDataSize);
    }

    OSStatus GetPropertyData(AudioObjectID objectID,
                             pid_t clientPID,
                             const AudioObjectPropertyAddress* address,
                             UInt32 qualifierDataSize,
                             const void* qualifierData,
                             UInt32 inDataSize,
                             UInt32* outDataSize,
                             void* outData) const final
    {
        const PropertyAsk ask{address->mSelector, qualifierDataSize};
        const PropertyBuffer buffer{inDataSize, outDataSize, outData};
        if (BentAnswer(ask, buffer))
            return kAudioHardwareNoError;
        const OSStatus status =
            KitObject::GetPropertyData(objectID, clientPID, address, qualifierDataSize,
                                       qualifierData, inDataSize, outDataSize, outData);
        if (status == kAudioHardwareNoError)
            AfterKitAnswer(ask, buffer);
        return status;
    }

    OSStatus SetPropertyData(AudioObjectID objectID,
                             pid_t clientPID,
                             const AudioObjectPropertyAddress* address,
                             UInt32 qualifierDataSize,
                             const void* qualifierData,
                             UInt32 inDataSize,
                             const void* inData) final
    {
        if (const std::optional<OSStatus> status =
                BentSet({address->mSelector, qualifierDataSize}, inDataSize, inData))
            return *status;
        return KitObject::SetPropertyData(objectID, clientPID, address, qualifierDataSize,
                                          qualifierData, inDataSize, inData);
    }

protected:
    // The size to answer in the kit's place, if any.
    virtual std::optional<UInt32> BentSize(const PropertyAsk&) const { return std::nullopt; }
    // True when it answered into the buffer in the kit's place.
    virtual bool BentAnswer(const PropertyAsk&, const PropertyBuffer&) const { return false; }
    virtual void AfterKitAnswer(const PropertyAsk&, const PropertyBuffer&) const {}
    // The outcome of a set taken in the kit's place, if any.
    virtual std::optional<OSStatus> BentSet(const PropertyAsk&, UInt32, const void*)
    {
        return std::nullopt;
    }
};

}  // namespace quendrel::breakers
