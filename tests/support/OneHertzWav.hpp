// A WAV file whose header says 1 Hz (one stereo frame): a rate no device runs at, which every
// reader of sounds must refuse with that reason. Link halhost.
#pragma once
#include <filesystem>
#include <vector>

#include "audio/AudioFile.hpp"

namespace quendrel::test
{

inline void WriteOneHertzWav(const std::filesystem::path& file)
{
    halhost::WriteWavFile(file, halhost::StereoAudio{1.0, std::vector<float>{0.5f, 0.5f}});
}

}  // namespace quendrel::test
