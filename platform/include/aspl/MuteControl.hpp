// MuteControl.hpp: a mute (boolean) control of a device, applied to the audio of the streams
// it is attached to. Setters run on the host's threads; GetIsMuted and ApplyProcessing are
// real-time safe (the flag is one atomic).
#pragma once

#include <aspl/Object.hpp>

#include <CoreAudio/AudioServerPlugIn.h>

#include <atomic>

namespace aspl
{

struct MuteControlParameters
{
    AudioObjectPropertyScope Scope = kAudioObjectPropertyScopeOutput;  // GetScope()
};

// MuteControl: class 'mute', base 'togl'; 'bcvl' carries 0 or 1 and is settable.
// Processing: when muted the samples become zeros; otherwise they are left alone.
class MuteControl : public Object
{
public:
    explicit MuteControl(std::shared_ptr<const Context> context,
                         const MuteControlParameters& params = {});

    AudioClassID GetClass() const override;
    AudioClassID GetBaseClass() const override;
    bool IsInstance(AudioClassID classID) const override;

    // 'cscp'.
    virtual AudioObjectPropertyScope GetScope() const;
    // 'celm': always the main element.
    virtual AudioObjectPropertyElement GetElement() const;

    // 'bcvl'. Initially false. Real-time safe.
    bool GetIsMuted() const;
    // A change notifies 'bcvl'.
    OSStatus SetIsMuted(bool isMuted);

    // Real-time: frames × channels samples, in place.
    virtual void ApplyProcessing(Float32* frames, UInt32 frameCount, UInt32 channelCount) const;

protected:
    const detail::PropertyTable& GetPropertyTable() const override;

private:
    const MuteControlParameters params_;
    std::atomic<bool> muted_ = false;
};

}  // namespace aspl
