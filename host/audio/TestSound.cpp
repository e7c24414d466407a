#include "audio/TestSound.hpp"

#include <cmath>

namespace halhost
{
namespace
{

// sin(2 pi f i + phase) by a rotating phasor: a complex multiplication a frame instead of a sin
// call, taken back to the exact value every kExactEvery frames so rounding cannot build up. The
// same arithmetic every run, so the same samples.
class Tone
{
public:
    static constexpr std::size_t kExactEvery = 1024;

    Tone(double cyclesPerFrame, double phase)
        : cyclesPerFrame_(cyclesPerFrame),
          phase_(phase),
          stepCos_(std::cos(6.283185307179586 * cyclesPerFrame)),
          stepSin_(std::sin(6.283185307179586 * cyclesPerFrame))
    {
    }

    // Frames are asked for in order from 0.
    double Next(std::size_t frame) noexcept
    {
        if (frame % kExactEvery == 0)
        {
            // Whole turns taken off first: the angle grows past where sin keeps its digits.
            const double turns = std::fmod(cyclesPerFrame_ * static_cast<double>(frame), 1.0);
            const double angle = 6.283185307179586 * turns + phase_;
            cos_ = std::cos(angle);
            sin_ = std::sin(angle);
        }
        const double value = sin_;
        const double c = cos_ * stepCos_ - sin_ * stepSin_;
        sin_ = sin_ * stepCos_ + cos_ * stepSin_;
        cos_ = c;
        return value;
    }

private:
    double cyclesPerFrame_, phase_, stepCos_, stepSin_;
    double cos_ = 1.0, sin_ = 0.0;
};

}  // namespace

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
    Tone left(440.0 / sampleRate, 0.3), right(660.0 / sampleRate, 1.1);
    for (std::size_t i = 0; i < frames; ++i)
    {
        float l = static_cast<float>(0.5 * left.Next(i)) + 0.2f * noise();
        float r = static_cast<float>(0.4 * right.Next(i)) + 0.2f * noise();
        // A tenth of the sound, in the middle, at three times full scale.
        if (burstOverFullScale && i >= frames * 45 / 100 && i < frames * 55 / 100)
        {
            l *= 3.0f;
            r *= 3.0f;
        }
        sound.Samples[i * 2] = l;
        sound.Samples[i * 2 + 1] = r;
    }
    return sound;
}

}  // namespace halhost
