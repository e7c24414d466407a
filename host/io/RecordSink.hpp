// RecordSink: a simulated client's recording, kept by sample time so a skipped cycle leaves
// silence instead of shifting the audio. Sized before IO starts; Store is real-time safe (no
// allocation, no lock). The soak overrides Store, which must stay real-time safe.
#pragma once
#include <cstddef>
#include <cstdint>

#include "audio/AudioFile.hpp"

namespace halhost
{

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

    // As PlaySource::WaitReady: until there is room for the next cycle's audio.
    virtual void WaitReady() {}
    // The IO thread, right after a cycle (outside every driver call): wakes a disk thread that
    // waits for work, if there is work for it now. Never blocks.
    virtual void Nudge() noexcept {}

protected:
    RecordSink() = default;

private:
    StereoAudio audio_;
};

}  // namespace halhost
