// TestSound: the demo's sounds, made here so every run plays the same samples: a tone with
// pseudo-random noise on top, different per channel, starting with a non-zero frame so the
// delay is found exactly. Optionally a burst beyond full scale, which shows the volume stage's
// clamping. Any thread.
#pragma once
#include <cstdint>

#include "audio/AudioFile.hpp"

namespace halhost
{

StereoAudio MakeTestSound(double sampleRate,
                          double seconds,
                          std::uint32_t seed,
                          bool burstOverFullScale);

}  // namespace halhost
