// SampleCode: the soak's audio, derived from the sample time alone, so a recorder can tell for
// every frame whether it is the frame played for that sample time (and on which pair and
// channel), or audio from anywhere else. Each value is one of 2^20 levels in [0.25, 0.5), exact
// in 32-bit float, so a gain of at most 1 never clips it. Pure; real-time safe.
#pragma once
#include <cstdint>

namespace halsoak
{

// The two loopback pairs.
enum class Pair : std::uint32_t
{
    Microphone = 0,  // "Quendrel Microphone Feed" -> "Quendrel Microphone"
    Speaker = 1,     // "Quendrel Speaker" -> "Quendrel Speaker Tap"
};

inline float SampleCode(Pair pair, std::int64_t sampleTime, std::uint32_t channel) noexcept
{
    // splitmix64 of a key unique per (sample time, channel, pair).
    std::uint64_t x = static_cast<std::uint64_t>(sampleTime) * 4u + (channel & 1u) * 2u +
                      static_cast<std::uint32_t>(pair);
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    return 0.25f + static_cast<float>(x >> 44) * (1.0f / 4194304.0f);
}

}  // namespace halsoak
