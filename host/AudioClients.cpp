/*
 * Copies between stereo sounds held in memory and interleaved float blocks of one or more
 * channels. Fill and Store both take an absolute frame offset and keep no position between calls,
 * so the caller decides where each block lands. PeakOf gives the largest magnitude in a buffer.
 */
#include "AudioClients.hpp"

#include <cmath>
#include <cstring>

namespace halhost
{

void PlaySource::Fill(std::int64_t offset,
                      std::uint32_t frames,
                      std::uint32_t channels,
                      float* out) const noexcept
{
    const auto total = static_cast<std::int64_t>(audio_.Frames());
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        // Signed, so a block at offset -2 yields two silent frames and then frame 0.
        const std::int64_t at = offset + i;
        float left = 0.0f;
        float right = 0.0f;
        if (at >= 0 && at < total)
        {
            left = audio_.Samples[static_cast<std::size_t>(at) * 2];
            right = audio_.Samples[static_cast<std::size_t>(at) * 2 + 1];
        }
        float* frame = out + static_cast<std::size_t>(i) * channels;
        if (channels == 1)
        {
            // Averaged rather than summed: two full-scale sides stay at 1.0 instead of reaching
            // 2.0.
            frame[0] = 0.5f * (left + right);
            continue;
        }
        frame[0] = left;
        frame[1] = right;
        for (std::uint32_t c = 2; c < channels; ++c)
            frame[c] = 0.0f;
    }
}

RecordSink::RecordSink(double sampleRate, std::size_t frames)
{
    audio_.SampleRate = sampleRate;
    // Sized in full here, because Store is noexcept and drops frames outside this length instead
    // of growing it.
    audio_.Samples.assign(frames * 2, 0.0f);
}

void RecordSink::Store(std::int64_t offset,
                       std::uint32_t frames,
                       std::uint32_t channels,
                       const float* in) noexcept
{
    const auto total = static_cast<std::int64_t>(audio_.Frames());
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        const std::int64_t at = offset + i;
        if (at < 0 || at >= total)
            continue;
        const float* frame = in + static_cast<std::size_t>(i) * channels;
        audio_.Samples[static_cast<std::size_t>(at) * 2] = frame[0];
        audio_.Samples[static_cast<std::size_t>(at) * 2 + 1] = channels > 1 ? frame[1] : frame[0];
    }
}

float PeakOf(const float* samples, std::size_t count) noexcept
{
    float peak = 0.0f;
    // fmax ignores a NaN operand, so NaN samples don't spoil the peak.
    for (std::size_t i = 0; i < count; ++i)
        peak = std::fmax(peak, std::fabs(samples[i]));
    return peak;
}

}  // namespace halhost
