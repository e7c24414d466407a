/*
 * Judges a stereo recording against the sound that was played, both as interleaved sample pairs.
 * Each entry point builds the expected samples, settles a delay and passes both to one comparison,
 * which fills in the counts and the verdict. The two differ in whether the delay is measured or
 * given, and in which silent samples are forgiven. The delay must be in the result before the
 * comparison runs, since it maps recorded frames to played ones.
 */
#include "audio/LoopbackCheck.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace halhost
{
namespace
{

// The index counts interleaved samples, so it is halved: a first nonzero sample at index 5 is the
// right channel of frame 2. Negative zero counts as silence here, unlike in SameBits.
std::int64_t FirstSound(const std::vector<float>& samples)
{
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != 0.0f)
            return static_cast<std::int64_t>(i / 2);
    return -1;
}

// Unlike ==, this tells 0.0 from -0.0 and lets a NaN match an identical NaN.
bool SameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

float ApplyKitGain(float in, float gain) noexcept
{
    return std::clamp(in * gain, -1.0f, 1.0f);
}

namespace
{

std::vector<float> Expected(const StereoAudio& played, std::optional<float> gain)
{
    std::vector<float> expected = played.Samples;
    if (gain)
        for (float& sample : expected)
            sample = ApplyKitGain(sample, *gain);
    return expected;
}

template <typename Forgiven>
void Compare(const std::vector<float>& expected,
             const StereoAudio& recorded,
             Forgiven forgiven,
             LoopbackResult& result)
{
    const auto recordedFrames = static_cast<std::int64_t>(recorded.Frames());
    const auto playedFrames = static_cast<std::int64_t>(expected.size() / 2);
    for (std::int64_t frame = 0; frame < recordedFrames; ++frame)
    {
        // With a delay of 100, recorded frame 130 is held against played frame 30, while frame 99
        // gives -1 and must be silent.
        const std::int64_t source = frame - result.Delay;
        for (int channel = 0; channel < 2; ++channel)
        {
            const float want = (source >= 0 && source < playedFrames)
                                   ? expected[static_cast<std::size_t>(source) * 2 + channel]
                                   : 0.0f;
            const float got = recorded.Samples[static_cast<std::size_t>(frame) * 2 + channel];
            if (SameBits(got, 0.0f) && !SameBits(want, 0.0f) && forgiven(frame))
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
    // Dropped samples do not spoil the verdict. A negative delay does, as the sound's first frames
    // would precede the recording.
    result.Exact = result.Mismatches == 0 && complete && result.Delay >= 0;
}

}  // namespace

LoopbackResult CheckLoopback(const StereoAudio& played,
                             const StereoAudio& recorded,
                             std::optional<float> gain,
                             bool allowDropouts)
{
    const std::vector<float> expected = Expected(played, gain);
    LoopbackResult result;
    const std::int64_t recordedStart = FirstSound(recorded.Samples);
    const std::int64_t expectedStart = FirstSound(expected);
    result.FirstSound = recordedStart;
    // Without a nonzero sample on both sides no delay can be measured, so Found and Exact stay
    // false.
    if (recordedStart < 0 || expectedStart < 0)
        return result;
    result.Found = true;
    result.Delay = recordedStart - expectedStart;
    Compare(
        expected, recorded, [allowDropouts](std::int64_t) { return allowDropouts; }, result);
    return result;
}

LoopbackResult CheckLoopbackAt(const StereoAudio& played,
                               const StereoAudio& recorded,
                               std::optional<float> gain,
                               std::int64_t delay,
                               const std::vector<FrameRange>& lost)
{
    const std::vector<float> expected = Expected(played, gain);
    LoopbackResult result;
    result.FirstSound = FirstSound(recorded.Samples);
    // A silent recording is still compared here, because the delay does not depend on finding a
    // sound.
    result.Found = result.FirstSound >= 0;
    result.Delay = delay;
    auto inLost = [&lost](std::int64_t frame)
    {
        for (const FrameRange& range : lost)
            if (frame >= range.Begin && frame < range.End)
                return true;
        return false;
    };
    Compare(expected, recorded, inLost, result);
    return result;
}

}  // namespace halhost
