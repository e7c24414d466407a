/*
 * Copies incoming audio into a stereo buffer at the place its offset gives, converting the channel
 * count on the way. Frames outside the buffer are ignored.
 */
#include "io/RecordSink.hpp"

#include <cstring>

#include "io/FrameOverlap.hpp"

namespace halhost
{

RecordSink::RecordSink(double sampleRate, std::size_t frames)
{
    audio_.SampleRate = sampleRate;
    // Zeros up front are what make cycles that never arrive read as silence, since Store touches
    // just the frames it receives.
    audio_.Samples.assign(frames * 2, 0.0f);
}

void RecordSink::Store(std::int64_t offset,
                       std::uint32_t frames,
                       std::uint32_t channels,
                       const float* in) noexcept
{
    const Overlap kept = OverlapOf(offset, frames, static_cast<std::int64_t>(audio_.Frames()));
    if (kept.Begin == kept.End)
        return;
    float* recording = audio_.Samples.data() + 2 * (offset + static_cast<std::int64_t>(kept.Begin));
    if (channels == 2)
    {
        std::memcpy(recording, in + kept.Begin * 2, (kept.End - kept.Begin) * 2 * sizeof(float));
        return;
    }
    for (std::size_t i = kept.Begin; i < kept.End; ++i, recording += 2)
    {
        const float* frame = in + i * channels;
        recording[0] = frame[0];
        // Mono goes to both sides; from wider input the first two channels are kept.
        recording[1] = channels > 1 ? frame[1] : frame[0];
    }
}

}  // namespace halhost
