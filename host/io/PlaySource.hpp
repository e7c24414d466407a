// PlaySource: a simulated client's sound, preloaded, handed out by sample time so a skipped
// cycle leaves silence instead of shifting the audio. Sized before IO starts; Fill is real-time
// safe (no allocation, no lock). A long run (the soak) derives its audio from the sample time
// instead of holding it: it overrides Fill, which must stay real-time safe.
#pragma once
#include <cstdint>

#include "audio/AudioFile.hpp"

namespace halhost
{

class PlaySource
{
public:
    explicit PlaySource(StereoAudio audio) : audio_(std::move(audio)) {}
    virtual ~PlaySource() = default;

    // Real-time. Fills `frames` frames of `channels` canonical floats for the frames starting
    // `offset` frames after the first played one; silence outside the sound.
    virtual void Fill(std::int64_t offset,
                      std::uint32_t frames,
                      std::uint32_t channels,
                      float* out) const noexcept;

    const StereoAudio& Audio() const { return audio_; }

    // The scheduler's thread in virtual time, between cycles: waits until the next cycle's
    // audio is at hand. Nothing to wait for by default.
    virtual void WaitReady() {}
    // The IO thread, right after a cycle (outside every driver call): wakes a disk thread that
    // waits for work, if there is work for it now. Never blocks.
    virtual void Nudge() noexcept {}

private:
    StereoAudio audio_;
};

}  // namespace halhost
