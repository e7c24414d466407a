/*
 * Computes its samples on the spot from the pair, the sample time and the channel, so SetOrigin is
 * all it needs before the first Fill.
 */
#include "SoakSource.hpp"

#include <cmath>

namespace halsoak
{

SoakSource::SoakSource(Pair pair) : PlaySource(halhost::StereoAudio{}), pair_(pair) {}

void SoakSource::SetOrigin(double firstOutputSample)
{
    origin_ = std::llround(firstOutputSample);
}

void SoakSource::Fill(std::int64_t offset,
                      std::uint32_t frames,
                      std::uint32_t channels,
                      float* out) const noexcept
{
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        const std::int64_t sample = origin_ + offset + i;
        float* frame = out + static_cast<std::size_t>(i) * channels;
        // Only the first two channels carry codes; further ones are zeroed.
        for (std::uint32_t c = 0; c < channels; ++c)
            frame[c] = c < 2 ? SampleCode(pair_, sample, c) : 0.0f;
    }
}

}  // namespace halsoak
