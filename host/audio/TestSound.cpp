#include "audio/TestSound.hpp"

#include <cmath>

namespace halhost
{

StereoAudio MakeTestSound(double sampleRate,
                          double seconds,
                          std::uint32_t seed,
                          bool burstOverFullScale)
{
    StereoAudio sound;
    sound.SampleRate = sampleRate;
    // No length (zero, negative, not a number): no sound, rather than a cast of NaN.
    const double wanted = sampleRate * seconds;
    const auto frames =
        wanted >= 1.0 && std::isfinite(wanted) ? static_cast<std::size_t>(std::llround(wanted)) : 0;
    sound.Samples.resize(frames * 2);
    std::uint32_t state = seed | 1u;
    auto noise = [&state]
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<std::int32_t>(state)) / 2147483648.0f;
    };
    const double twoPi = 6.283185307179586;
    for (std::size_t i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / sampleRate;
        float left = static_cast<float>(0.5 * std::sin(twoPi * 440.0 * t + 0.3)) + 0.2f * noise();
        float right = static_cast<float>(0.4 * std::sin(twoPi * 660.0 * t + 1.1)) + 0.2f * noise();
        // A tenth of the sound, in the middle, at three times full scale.
        if (burstOverFullScale && i >= frames * 45 / 100 && i < frames * 55 / 100)
        {
            left *= 3.0f;
            right *= 3.0f;
        }
        sound.Samples[i * 2] = left;
        sound.Samples[i * 2 + 1] = right;
    }
    return sound;
}

}  // namespace halhost
