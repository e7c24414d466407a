/*
 * Copies the part of a preloaded stereo sound that overlaps the requested frames into the caller's
 * buffer and writes silence around it. It keeps no play position: the offset alone selects the
 * frames.
 */
#include "io/PlaySource.hpp"

#include <cstring>

#include "io/FrameOverlap.hpp"

namespace halhost
{

void PlaySource::Fill(std::int64_t offset,
                      std::uint32_t frames,
                      std::uint32_t channels,
                      float* out) const noexcept
{
    const Overlap in = OverlapOf(offset, frames, static_cast<std::int64_t>(audio_.Frames()));
    if (in.Begin == in.End)
    {
        std::memset(out, 0, static_cast<std::size_t>(frames) * channels * sizeof(float));
        return;
    }
    // The overlap counts frames within the buffer, so adding the offset gives the sound's frame.
    // With offset -3 and Begin 3, reading starts at frame 0.
    const float* sound = audio_.Samples.data() + 2 * (offset + static_cast<std::int64_t>(in.Begin));
    if (channels == 2)
    {
        std::memset(out, 0, in.Begin * 2 * sizeof(float));
        std::memcpy(out + in.Begin * 2, sound, (in.End - in.Begin) * 2 * sizeof(float));
        std::memset(out + in.End * 2, 0, (frames - in.End) * 2 * sizeof(float));
        return;
    }
    // Silence first, then the sound's frames into their places.
    std::memset(out, 0, static_cast<std::size_t>(frames) * channels * sizeof(float));
    if (channels == 1)
    {
        // Mono gets the mean of left and right, so two full-scale sides cannot exceed full scale.
        for (std::size_t i = in.Begin; i < in.End; ++i, sound += 2)
            out[i] = 0.5f * (sound[0] + sound[1]);
        return;
    }
    // Channels past the second keep the silence written above.
    for (std::size_t i = in.Begin; i < in.End; ++i, sound += 2)
    {
        out[i * channels] = sound[0];
        out[i * channels + 1] = sound[1];
    }
}

}  // namespace halhost
