#include "io/AudioClients.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace halhost
{

namespace
{

// The frames [begin, end) of a block of `frames` starting `offset` frames in that fall inside
// a sound of `total` frames, as indices into the block; empty when none do.
struct Overlap
{
    std::size_t Begin = 0;
    std::size_t End = 0;
};

Overlap OverlapOf(std::int64_t offset, std::uint32_t frames, std::int64_t total) noexcept
{
    const std::int64_t begin = std::clamp<std::int64_t>(-offset, 0, frames);
    const std::int64_t end = std::clamp<std::int64_t>(total - offset, begin, frames);
    return {static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
}

// "a > m ? a : m" skips a NaN sample (the comparison is false), as fmax does.
inline float MaxOf(float a, float m) noexcept
{
    return a > m ? a : m;
}

}  // namespace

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
        for (std::size_t i = in.Begin; i < in.End; ++i, sound += 2)
            out[i] = 0.5f * (sound[0] + sound[1]);
        return;
    }
    for (std::size_t i = in.Begin; i < in.End; ++i, sound += 2)
    {
        out[i * channels] = sound[0];
        out[i * channels + 1] = sound[1];
    }
}

RecordSink::RecordSink(double sampleRate, std::size_t frames)
{
    audio_.SampleRate = sampleRate;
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
        recording[1] = channels > 1 ? frame[1] : frame[0];
    }
}

float PeakOf(const float* samples, std::size_t count) noexcept
{
    float peak = 0.0f;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Two vectors of running maxima; max_ps(a, m) is "a > m ? a : m", the same as MaxOf.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 low = _mm_setzero_ps();
    __m128 high = _mm_setzero_ps();
    for (; i + 8 <= count; i += 8)
    {
        low = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i), magnitude), low);
        high = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i + 4), magnitude), high);
    }
    alignas(16) float lanes[8];
    _mm_store_ps(lanes, low);
    _mm_store_ps(lanes + 4, high);
    for (float lane : lanes)
        peak = MaxOf(lane, peak);
#endif
    for (; i < count; ++i)
        peak = MaxOf(std::fabs(samples[i]), peak);
    return peak;
}

}  // namespace halhost
