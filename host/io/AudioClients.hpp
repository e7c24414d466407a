// AudioClients: the simulated clients' audio. A PlaySource hands out a preloaded sound by
// sample time, a RecordSink keeps what arrives by sample time, so a skipped cycle leaves
// silence instead of shifting the audio. Both are sized before IO starts; their IO-side calls
// are real-time safe (no allocation, no lock). A long run (the soak) derives its audio from the
// sample time instead of holding it: it overrides Fill and Store, which must stay real-time safe.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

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

private:
    StereoAudio audio_;
};

class RecordSink
{
public:
    RecordSink(double sampleRate, std::size_t frames);
    virtual ~RecordSink() = default;

    // Real-time. Stores `frames` frames of `channels` floats at `offset` frames after the first
    // recorded one; what falls outside the recording is dropped.
    virtual void Store(std::int64_t offset,
                       std::uint32_t frames,
                       std::uint32_t channels,
                       const float* in) noexcept;

    // The recording (stereo), after IO has stopped.
    const StereoAudio& Audio() const { return audio_; }

private:
    StereoAudio audio_;
};

// Real-time. The largest absolute sample value.
float PeakOf(const float* samples, std::size_t count) noexcept;

}  // namespace halhost
