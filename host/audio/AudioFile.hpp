// AudioFile: reading sounds to play and writing recordings, through libsndfile. Reads any
// format libsndfile knows (WAV, FLAC, AIFF, ...), converts other rates with libsamplerate and
// spreads mono to both channels; writes 32-bit float WAV atomically (temporary file, rename),
// so a failed write leaves no partial file. Control threads only.
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

namespace halhost
{

// Interleaved stereo 32-bit float audio at one rate.
struct StereoAudio
{
    double SampleRate = 48000.0;
    std::vector<float> Samples;  // left, right, left, right, ...

    std::size_t Frames() const { return Samples.size() / 2; }
};

// Reads a mono or stereo file and converts it to `sampleRate`. Throws HostError (AudioFile)
// naming the file when it is unreadable, empty, has more than two channels, or conversion fails.
StereoAudio ReadAudioFile(const std::filesystem::path& file, double sampleRate);

// Converts interleaved stereo audio to another rate (a copy when the rates are equal).
StereoAudio ConvertRate(const StereoAudio& audio, double sampleRate);

// Writes a stereo 32-bit float WAV at the audio's rate. Throws HostError (AudioFile) naming the
// file on failure; nothing is left at `file` then.
void WriteWavFile(const std::filesystem::path& file, const StereoAudio& audio);

}  // namespace halhost
