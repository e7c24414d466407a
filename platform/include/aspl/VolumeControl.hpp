// VolumeControl.hpp: a volume (level) control of a device, applied to the audio of the
// streams it is attached to. Property calls and setters run on the host's threads;
// ApplyProcessing and the getters are real-time safe (the value is one atomic).
#pragma once

#include <aspl/Object.hpp>

#include <CoreAudio/AudioServerPlugIn.h>

#include <atomic>

namespace aspl
{

struct VolumeControlParameters
{
    AudioObjectPropertyScope Scope = kAudioObjectPropertyScopeOutput;  // GetScope()
    SInt32 MinRawVolume = 0;                                           // GetRawRange()
    SInt32 MaxRawVolume = 96;                                          // GetRawRange()
    Float32 MinDecibelVolume = -96.0f;                                 // GetDecibelRange()
    Float32 MaxDecibelVolume = 0.0f;                                   // GetDecibelRange()
};

// VolumeControl: class 'vlme', base 'levl'.
//
// **Value**: stored as a raw step between MinRawVolume and MaxRawVolume, initially the maximum
// (scalar 1, 0 dB). The scalar is ((raw - min) / (max - min))^2 when the decibel range is over
// 30 dB and linear otherwise, so a scalar set reads back quantised (0.5 gives raw 68, scalar
// 0.50174). Decibels are linear in raw. A change notifies 'lcsv' and 'lcdv'.
//
// **Processing**: every sample is multiplied by the scalar and clamped to [-1, 1].
class VolumeControl : public Object
{
public:
    explicit VolumeControl(std::shared_ptr<const Context> context,
                           const VolumeControlParameters& params = {});

    AudioClassID GetClass() const override;
    AudioClassID GetBaseClass() const override;
    bool IsInstance(AudioClassID classID) const override;

    /** @name Getters */
    // 'cscp'.
    virtual AudioObjectPropertyScope GetScope() const;
    // 'celm': always the main element.
    virtual AudioObjectPropertyElement GetElement() const;

    // Real-time safe.
    SInt32 GetRawValue() const;
    // 'lcdv'. Real-time safe.
    Float32 GetDecibelValue() const;
    // 'lcsv'. Real-time safe.
    Float32 GetScalarValue() const;

    AudioValueRange GetRawRange() const;
    // 'lcdr'.
    AudioValueRange GetDecibelRange() const;

    /** @name Setters (clamp to the range; a change notifies 'lcsv' and 'lcdv') */
    OSStatus SetRawValue(SInt32 value);
    virtual OSStatus SetDecibelValue(Float32 value);
    virtual OSStatus SetScalarValue(Float32 value);

    /** @name Conversions ('lcsd', 'lcds'), not quantised */
    Float32 ConvertScalarToDecibels(Float32 value) const;
    Float32 ConvertDecibelsToScalar(Float32 value) const;

    // Real-time: frames × channels samples, in place.
    virtual void ApplyProcessing(Float32* frames, UInt32 frameCount, UInt32 channelCount) const;

protected:
    const detail::PropertyTable& GetPropertyTable() const override;

private:
    Float32 FractionOf(SInt32 raw) const;
    bool IsSquareLaw() const;

    const VolumeControlParameters params_;
    std::atomic<SInt32> raw_;
    std::atomic<Float32> scalar_;  // kept with raw_ so processing only loads it
};

}  // namespace aspl
