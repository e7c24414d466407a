#include "audio/LoopbackCheck.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace halhost
{
namespace
{

std::int64_t FirstSound(const std::vector<float>& samples)
{
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != 0.0f)
            return static_cast<std::int64_t>(i / 2);
    return -1;
}

bool SameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

float ApplyKitGain(float in, float gain) noexcept
{
    return std::clamp(in * gain, -1.0f, 1.0f);
}

LoopbackResult CheckLoopback(const StereoAudio& played,
                             const StereoAudio& recorded,
                             std::optional<float> gain,
                             bool allowDropouts)
{
    std::vector<float> expected = played.Samples;
    if (gain)
        for (float& sample : expected)
            sample = ApplyKitGain(sample, *gain);
    LoopbackResult result;
    const std::int64_t recordedStart = FirstSound(recorded.Samples);
    const std::int64_t expectedStart = FirstSound(expected);
    if (recordedStart < 0 || expectedStart < 0)
        return result;
    result.Found = true;
    result.Delay = recordedStart - expectedStart;
    const auto recordedFrames = static_cast<std::int64_t>(recorded.Frames());
    const auto playedFrames = static_cast<std::int64_t>(expected.size() / 2);
    for (std::int64_t frame = 0; frame < recordedFrames; ++frame)
    {
        const std::int64_t source = frame - result.Delay;
        for (int channel = 0; channel < 2; ++channel)
        {
            const float want = (source >= 0 && source < playedFrames)
                                   ? expected[static_cast<std::size_t>(source) * 2 + channel]
                                   : 0.0f;
            const float got = recorded.Samples[static_cast<std::size_t>(frame) * 2 + channel];
            if (allowDropouts && SameBits(got, 0.0f) && !SameBits(want, 0.0f))
            {
                ++result.Dropped;
                continue;
            }
            if (!SameBits(want, got))
            {
                ++result.Mismatches;
                if (result.FirstMismatch < 0)
                    result.FirstMismatch = source;
            }
        }
    }
    // The whole sound must have come back, not only the part the recording held.
    const bool complete = result.Delay + playedFrames <= recordedFrames;
    result.Exact = result.Mismatches == 0 && complete && result.Delay >= 0;
    return result;
}

}  // namespace halhost
