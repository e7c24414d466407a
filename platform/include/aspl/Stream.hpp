// Stream.hpp: one stream of a device: its direction, formats, latency and the controls applied
// to its audio. Getters of scalars and formats, the conversions and ApplyProcessing are
// real-time safe (snapshots read without locks); setters run on the host's threads and the
// Async ones go through the device's configuration change.
#pragma once

#include <aspl/Direction.hpp>
#include <aspl/DoubleBuffer.hpp>
#include <aspl/MuteControl.hpp>
#include <aspl/Object.hpp>
#include <aspl/VolumeControl.hpp>

#include <CoreAudio/AudioServerPlugIn.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace aspl
{

class Device;

struct StreamParameters
{
    // GetDirection().
    aspl::Direction Direction = aspl::Direction::Output;
    // GetStartingChannel(): the device channel of the stream's first channel (1-based).
    UInt32 StartingChannel = 1;
    // GetPhysicalFormat() and GetVirtualFormat(): 44.1 kHz stereo 16-bit signed integer.
    AudioStreamBasicDescription Format = {
        44100,
        kAudioFormatLinearPCM,
        kAudioFormatFlagIsSignedInteger | kAudioFormatFlagsNativeEndian | kAudioFormatFlagIsPacked,
        4,
        1,
        4,
        2,
        16,
        0,
    };
    // GetLatency(), in frames.
    UInt32 Latency = 0;
};

// Stream: class 'astr'.
//
// **Formats**: the physical format ('pft ') is what ReadInput and WriteMix buffers hold; the
// virtual format ('sfmt') is what clients see. Both start as Format; the available lists
// default to the current format at its own rate.
//
// **Processing**: ApplyProcessing runs the attached volume control, then the mute control.
class Stream : public Object
{
public:
    explicit Stream(std::shared_ptr<const Context> context,
                    std::shared_ptr<Device> device,
                    const StreamParameters& params = {});

    AudioClassID GetClass() const override;
    AudioClassID GetBaseClass() const override;
    bool IsInstance(AudioClassID classID) const override;

    /** @name Getters */
    // 'sact'. Initially true.
    virtual bool GetIsActive() const;
    // 'sdir'.
    virtual aspl::Direction GetDirection() const;
    // 'term': Microphone for input, Speaker for output.
    virtual UInt32 GetTerminalType() const;
    // 'schn'.
    virtual UInt32 GetStartingChannel() const;
    // 'ltnc'.
    virtual UInt32 GetLatency() const;
    // 'pft '. Real-time safe.
    virtual AudioStreamBasicDescription GetPhysicalFormat() const;
    // 'pfta'.
    virtual std::vector<AudioStreamRangedDescription> GetAvailablePhysicalFormats() const;
    // 'sfmt'. Real-time safe.
    virtual AudioStreamBasicDescription GetVirtualFormat() const;
    // 'sfma'.
    virtual std::vector<AudioStreamRangedDescription> GetAvailableVirtualFormats() const;

    // From the physical format. Real-time safe.
    UInt32 GetChannelCount() const;
    Float64 GetSampleRate() const;

    /** @name Setters */
    OSStatus SetIsActive(bool isActive);
    OSStatus SetLatencyAsync(UInt32 latency);
    OSStatus SetPhysicalFormatAsync(AudioStreamBasicDescription format);
    OSStatus SetVirtualFormatAsync(AudioStreamBasicDescription format);
    OSStatus SetAvailablePhysicalFormatsAsync(std::vector<AudioStreamRangedDescription> formats);
    OSStatus SetAvailableVirtualFormatsAsync(std::vector<AudioStreamRangedDescription> formats);

    /** @name Processing */
    // Real-time safe: from the physical format's bytes per frame.
    virtual UInt32 ConvertFramesToBytes(UInt32 numFrames) const;
    virtual UInt32 ConvertBytesToFrames(UInt32 numBytes) const;

    void AttachVolumeControl(std::shared_ptr<VolumeControl> control);
    void AttachMuteControl(std::shared_ptr<MuteControl> control);

    // Real-time: the volume control, then the mute control, in place.
    virtual void ApplyProcessing(Float32* frames, UInt32 frameCount, UInt32 channelCount) const;

    /** @name Configuration */
    // Forwards to the owning device (in place once the device is gone).
    void RequestConfigurationChange(std::function<void()> func = {});

protected:
    const detail::PropertyTable& GetPropertyTable() const override;

private:
    struct Controls
    {
        std::shared_ptr<VolumeControl> Volume;
        std::shared_ptr<MuteControl> Mute;
    };

    const std::weak_ptr<Device> device_;  // weak: the device owns the stream
    const StreamParameters params_;

    std::atomic<bool> isActive_ = true;
    std::atomic<UInt32> latency_;
    DoubleBuffer<AudioStreamBasicDescription> physicalFormat_;
    DoubleBuffer<AudioStreamBasicDescription> virtualFormat_;
    DoubleBuffer<Controls> controls_;

    mutable std::mutex formatsMutex_;
    std::vector<AudioStreamRangedDescription> availablePhysical_;  // guarded; empty = derived
    std::vector<AudioStreamRangedDescription> availableVirtual_;   // guarded; empty = derived
};

}  // namespace aspl
