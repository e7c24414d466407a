// The test sound check plays on every device: made by the recurrence of audio/TestSound, against
// the same tones from two sin calls a frame (the way it used to be made), one second each.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "RatioTable.hpp"
#include "audio/TestSound.hpp"

namespace
{

constexpr double kRate = 48000.0;

void BM_TestSound(benchmark::State& state)
{
    for (auto _ : state)
    {
        halhost::StereoAudio sound = halhost::MakeTestSound(kRate, 1.0, 3, false);
        benchmark::DoNotOptimize(sound.Samples.data());
    }
}

// The tones only, from sin a frame per channel: the baseline of the row below.
void BM_TestSoundSinPerFrame(benchmark::State& state)
{
    std::vector<float> samples(static_cast<std::size_t>(kRate) * 2);
    for (auto _ : state)
    {
        for (std::size_t i = 0; i < samples.size() / 2; ++i)
        {
            const double t = static_cast<double>(i) / kRate;
            samples[2 * i] =
                static_cast<float>(0.5 * std::sin(6.283185307179586 * 440.0 * t + 0.3));
            samples[2 * i + 1] =
                static_cast<float>(0.4 * std::sin(6.283185307179586 * 660.0 * t + 1.1));
        }
        benchmark::DoNotOptimize(samples.data());
    }
}

BENCHMARK(BM_TestSound)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TestSoundSinPerFrame)->Unit(benchmark::kMicrosecond);

QUENDREL_RATIO("test sound, 1 s with noise / its tones by sin a frame",
               "BM_TestSoundSinPerFrame",
               "BM_TestSound",
               0.5);

}  // namespace
