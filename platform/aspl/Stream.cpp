// Stream.cpp: stream properties, formats, and processing through the attached controls.

#include <aspl/Device.hpp>
#include <aspl/Stream.hpp>

#include "PropertyTable.hpp"

namespace aspl
{

namespace
{

// Holds a stream's formats, latency, active flag and attached controls, and answers the host's
// property calls on them through a table of getters and setters. A format written by the host is
// first checked against the offered list, then passed to RequestConfigurationChange, which hands
// it to the owning device or, if that is gone, applies it at once. The getters and the frame and
// byte conversions show the old value until the change has run. While no list of formats has been
// set, the current format stands in as the only one offered, with a range from its own rate to the
// same rate.
std::vector<AudioStreamRangedDescription> DerivedFormats(const AudioStreamBasicDescription& format)
{
    return {{format, {format.mSampleRate, format.mSampleRate}}};
}

// True when a listed format has the same layout and a rate range holding the format's rate.
bool IsOffered(const std::vector<AudioStreamRangedDescription>& offered,
               const AudioStreamBasicDescription& format)
{
    // An empty list offers nothing. Each entry is tested on its own, so layout and rate must fit
    // in the same entry.
    for (const AudioStreamRangedDescription& item : offered)
    {
        const AudioStreamBasicDescription& f = item.mFormat;
        // The entry's own mSampleRate is left out on purpose of the layout test; the rate is
        // judged by the range alone.
        const bool sameLayout = f.mFormatID == format.mFormatID &&
                                f.mFormatFlags == format.mFormatFlags &&
                                f.mBytesPerPacket == format.mBytesPerPacket &&
                                f.mFramesPerPacket == format.mFramesPerPacket &&
                                f.mBytesPerFrame == format.mBytesPerFrame &&
                                f.mChannelsPerFrame == format.mChannelsPerFrame &&
                                f.mBitsPerChannel == format.mBitsPerChannel;
        // Both bounds are included. With the derived range 48000 to 48000 a rate of 48000 fits and
        // 44100 does not; a NaN rate fails both comparisons.
        const bool rateFits = format.mSampleRate >= item.mSampleRateRange.mMinimum &&
                              format.mSampleRate <= item.mSampleRateRange.mMaximum;
        if (sameLayout && rateFits)
            return true;
    }
    return false;
}

}  // namespace

// Both formats start out as params.Format and can then be changed separately. The device is held
// weakly, so a stream does not keep its device alive and must lock it before use.
Stream::Stream(std::shared_ptr<const Context> context,
               std::shared_ptr<Device> device,
               const StreamParameters& params)
    : Object(std::move(context), "Stream"),
      device_(device),
      params_(params),
      latency_(params.Latency),
      physicalFormat_(params.Format),
      virtualFormat_(params.Format)
{
}

AudioClassID Stream::GetClass() const
{
    return kAudioStreamClassID;
}

AudioClassID Stream::GetBaseClass() const
{
    return kAudioObjectClassID;
}

bool Stream::IsInstance(AudioClassID classID) const
{
    return classID == kAudioStreamClassID || Object::IsInstance(classID);
}

bool Stream::GetIsActive() const
{
    return isActive_.load();
}

Direction Stream::GetDirection() const
{
    return params_.Direction;
}

// Follows from the direction alone: Input gives a microphone, anything else a speaker.
UInt32 Stream::GetTerminalType() const
{
    return params_.Direction == Direction::Input ? kAudioStreamTerminalTypeMicrophone
                                                 : kAudioStreamTerminalTypeSpeaker;
}

UInt32 Stream::GetStartingChannel() const
{
    return params_.StartingChannel;
}

UInt32 Stream::GetLatency() const
{
    return latency_.load();
}

AudioStreamBasicDescription Stream::GetPhysicalFormat() const
{
    return physicalFormat_.Get();
}

// Returns a copy made under the lock, so the caller can walk the list while a configuration change
// replaces it.
std::vector<AudioStreamRangedDescription> Stream::GetAvailablePhysicalFormats() const
{
    {
        std::lock_guard<std::mutex> lock(formatsMutex_);
        if (!availablePhysical_.empty())
            return availablePhysical_;
    }
    // Reached after the lock is released. The fallback follows the current format, so until a list
    // is set the host can only select the format already in use.
    return DerivedFormats(GetPhysicalFormat());
}

AudioStreamBasicDescription Stream::GetVirtualFormat() const
{
    return virtualFormat_.Get();
}

std::vector<AudioStreamRangedDescription> Stream::GetAvailableVirtualFormats() const
{
    {
        std::lock_guard<std::mutex> lock(formatsMutex_);
        if (!availableVirtual_.empty())
            return availableVirtual_;
    }
    return DerivedFormats(GetVirtualFormat());
}

UInt32 Stream::GetChannelCount() const
{
    return physicalFormat_.Read()->mChannelsPerFrame;
}

Float64 Stream::GetSampleRate() const
{
    return physicalFormat_.Read()->mSampleRate;
}

// Takes effect at once, unlike the Async setters, which go through the device.
OSStatus Stream::SetIsActive(bool isActive)
{
    isActive_.store(isActive);
    return kAudioHardwareNoError;
}

// Success means that the change was requested, not that it has run. Capturing the bare this is
// enough because RequestConfigurationChange adds an owning reference to the stream.
OSStatus Stream::SetLatencyAsync(UInt32 latency)
{
    RequestConfigurationChange([this, latency] { latency_.store(latency); });
    return kAudioHardwareNoError;
}

// Does not look at the offered formats; that check is in the property table's setter, so code
// calling this directly can set a format outside the list. The virtual format stays as it is.
OSStatus Stream::SetPhysicalFormatAsync(AudioStreamBasicDescription format)
{
    RequestConfigurationChange([this, format] { physicalFormat_.Set(format); });
    return kAudioHardwareNoError;
}

OSStatus Stream::SetVirtualFormatAsync(AudioStreamBasicDescription format)
{
    RequestConfigurationChange([this, format] { virtualFormat_.Set(format); });
    return kAudioHardwareNoError;
}

// Setting an empty list brings back the derived single format. The current physical format is not
// compared with the new list.
OSStatus Stream::SetAvailablePhysicalFormatsAsync(std::vector<AudioStreamRangedDescription> formats)
{
    RequestConfigurationChange(
        [this, formats = std::move(formats)]
        {
            std::lock_guard<std::mutex> lock(formatsMutex_);
            availablePhysical_ = formats;
        });
    return kAudioHardwareNoError;
}

OSStatus Stream::SetAvailableVirtualFormatsAsync(std::vector<AudioStreamRangedDescription> formats)
{
    RequestConfigurationChange(
        [this, formats = std::move(formats)]
        {
            std::lock_guard<std::mutex> lock(formatsMutex_);
            availableVirtual_ = formats;
        });
    return kAudioHardwareNoError;
}

// The product is a UInt32, so it must stay below 2^32. For 512 frames of 8 bytes it is 4096.
UInt32 Stream::ConvertFramesToBytes(UInt32 numFrames) const
{
    return numFrames * physicalFormat_.Read()->mBytesPerFrame;
}

UInt32 Stream::ConvertBytesToFrames(UInt32 numBytes) const
{
    // Read once, so that the zero test and the division see the same number even if the format
    // changes in between. A partial frame is dropped: 4100 bytes at 8 per frame give 512 frames.
    const UInt32 bytesPerFrame = physicalFormat_.Read()->mBytesPerFrame;
    return bytesPerFrame ? numBytes / bytesPerFrame : 0;
}

// Copies the whole set, replaces one member and stores it back, which keeps an attached mute
// control. A null control detaches the volume, as ApplyProcessing skips it.
void Stream::AttachVolumeControl(std::shared_ptr<VolumeControl> control)
{
    Controls next = controls_.Get();
    next.Volume = std::move(control);
    controls_.Set(std::move(next));
}

void Stream::AttachMuteControl(std::shared_ptr<MuteControl> control)
{
    Controls next = controls_.Get();
    next.Mute = std::move(control);
    controls_.Set(std::move(next));
}

void Stream::ApplyProcessing(Float32* frames, UInt32 frameCount, UInt32 channelCount) const
{
    // One handle is kept for the whole call, so both controls come from the same set. Volume runs
    // first and clamps to -1..1, so the mute control receives samples already scaled in place.
    auto controls = controls_.Read();
    if (controls->Volume)
        controls->Volume->ApplyProcessing(frames, frameCount, channelCount);
    if (controls->Mute)
        controls->Mute->ApplyProcessing(frames, frameCount, channelCount);
}

// The device decides when the change runs; without a device it runs on the calling thread before
// this returns. The stream must already be owned by a shared_ptr, so this cannot be called from
// the constructor.
void Stream::RequestConfigurationChange(std::function<void()> func)
{
    // The change holds the stream until it runs, so a stream removed meanwhile stays valid.
    std::function<void()> change = [self = shared_from_this(), func = std::move(func)]
    {
        if (func)
            func();
    };
    // The locked pointer keeps the device alive until its call has returned.
    if (std::shared_ptr<Device> device = device_.lock())
        device->RequestConfigurationChange(std::move(change));
    else
        change();
}

const detail::PropertyTable& Stream::GetPropertyTable() const
{
    using S = Stream;
    // Built once, on the first call, and shared by all streams, which is why the lambdas take the
    // stream as a parameter and capture nothing. The base call must stay qualified: without
    // Object:: it would re-enter this function while the static is still being initialised.
    static const detail::PropertyTable table = [base = Object::GetPropertyTable()]() mutable
    {
        // Add replaces an entry with the same selector, so the entries below win over those of the
        // base.
        detail::PropertyTable t = base;
        // Any nonzero value activates the stream and reads back as 1: writing 5 returns 1.
        t.SettableScalar<UInt32, S>(
            kAudioStreamPropertyIsActive,
            [](const S& s, const auto&) { return UInt32(s.GetIsActive() ? 1 : 0); },
            [](S& s, UInt32 value) { return s.SetIsActive(value != 0); });
        // The enumerator's number goes to the host as it stands, so renumbering Direction would
        // change the answer.
        t.Scalar<UInt32, S>(kAudioStreamPropertyDirection,
                            [](const S& s, const auto&) { return UInt32(s.GetDirection()); });
        t.Scalar<UInt32, S>(kAudioStreamPropertyTerminalType,
                            [](const S& s, const auto&) { return s.GetTerminalType(); });
        t.Scalar<UInt32, S>(kAudioStreamPropertyStartingChannel,
                            [](const S& s, const auto&) { return s.GetStartingChannel(); });
        // Read-only for the host; the latency changes through SetLatencyAsync.
        t.Scalar<UInt32, S>(kAudioStreamPropertyLatency,
                            [](const S& s, const auto&) { return s.GetLatency(); });
        t.SettableScalar<AudioStreamBasicDescription, S>(
            kAudioStreamPropertyPhysicalFormat,
            [](const S& s, const auto&) { return s.GetPhysicalFormat(); },
            [](S& s, const AudioStreamBasicDescription& format) -> OSStatus
            {
                // A refused format queues nothing. If the matching layouts cover 44100 to 48000, a
                // request for 96000 ends here with the error.
                if (!IsOffered(s.GetAvailablePhysicalFormats(), format))
                    return kAudioDeviceUnsupportedFormatError;
                return s.SetPhysicalFormatAsync(format);
            });
        t.SettableScalar<AudioStreamBasicDescription, S>(
            kAudioStreamPropertyVirtualFormat,
            [](const S& s, const auto&) { return s.GetVirtualFormat(); },
            [](S& s, const AudioStreamBasicDescription& format) -> OSStatus
            {
                if (!IsOffered(s.GetAvailableVirtualFormats(), format))
                    return kAudioDeviceUnsupportedFormatError;
                return s.SetVirtualFormatAsync(format);
            });
        // Never empty, since the getter falls back to the current format.
        t.Array<AudioStreamRangedDescription, S>(kAudioStreamPropertyAvailablePhysicalFormats,
                                                 [](const S& s, const auto&)
                                                 { return s.GetAvailablePhysicalFormats(); });
        t.Array<AudioStreamRangedDescription, S>(kAudioStreamPropertyAvailableVirtualFormats,
                                                 [](const S& s, const auto&)
                                                 { return s.GetAvailableVirtualFormats(); });
        return t;
    }();
    return table;
}

}  // namespace aspl
