// MuteControl.cpp: the mute flag and its processing.

#include <aspl/MuteControl.hpp>

#include "PropertyTable.hpp"

#include <cstring>

namespace aspl
{

// Keeps one atomic mute flag and presents it to the host as a boolean audio control. A host write
// arrives through the property table, which turns the number into a bool and hands it to
// SetIsMuted; that stores it and sends a notification if it changed. The audio path reads the same
// flag in ApplyProcessing and zeroes the buffer while it is set.
MuteControl::MuteControl(std::shared_ptr<const Context> context,
                         const MuteControlParameters& params)
    : Object(std::move(context), "MuteControl"), params_(params)
{
}

AudioClassID MuteControl::GetClass() const
{
    return kAudioMuteControlClassID;
}

AudioClassID MuteControl::GetBaseClass() const
{
    return kAudioBooleanControlClassID;
}

bool MuteControl::IsInstance(AudioClassID classID) const
{
    return classID == kAudioMuteControlClassID || classID == kAudioBooleanControlClassID ||
           classID == kAudioControlClassID || Object::IsInstance(classID);
}

AudioObjectPropertyScope MuteControl::GetScope() const
{
    return params_.Scope;
}

AudioObjectPropertyElement MuteControl::GetElement() const
{
    return kAudioObjectPropertyElementMain;
}

bool MuteControl::GetIsMuted() const
{
    return muted_.load();
}

OSStatus MuteControl::SetIsMuted(bool isMuted)
{
    // The exchange stores the new value and returns the old one in a single step. If two threads
    // both mute an unmuted control, the first gets false back and notifies, the second gets true
    // and stays quiet.
    if (muted_.exchange(isMuted) != isMuted)
        NotifyPropertyChanged(kAudioBooleanControlPropertyValue, params_.Scope);
    return kAudioHardwareNoError;
}

void MuteControl::ApplyProcessing(Float32* frames, UInt32 frameCount, UInt32 channelCount) const
{
    // Relaxed order is enough because the flag guards no other data. The cast widens the product
    // before it is multiplied: 512 frames of 2 channels clear 4096 bytes.
    if (frames && muted_.load(std::memory_order_relaxed))
        std::memset(frames, 0, size_t(frameCount) * channelCount * sizeof(Float32));
}

const detail::PropertyTable& MuteControl::GetPropertyTable() const
{
    using M = MuteControl;
    // The qualified call fetches the inherited table; an unqualified one would re-enter this
    // function while its static is still being built.
    static const detail::PropertyTable table = [base = Object::GetPropertyTable()]() mutable
    {
        detail::PropertyTable t = base;
        t.Scalar<AudioObjectPropertyScope, M>(kAudioControlPropertyScope,
                                              [](const M& m, const auto&) { return m.GetScope(); });
        t.Scalar<AudioObjectPropertyElement, M>(
            kAudioControlPropertyElement, [](const M& m, const auto&) { return m.GetElement(); });
        t.SettableScalar<UInt32, M>(
            kAudioBooleanControlPropertyValue,
            [](const M& m, const auto&) { return UInt32(m.GetIsMuted() ? 1 : 0); },
            [](M& m, UInt32 value) { return m.SetIsMuted(value != 0); });
        return t;
    }();
    return table;
}

}  // namespace aspl
