// AudioFile: whole sounds in memory, for the demo and the tests (`run` streams instead: see
// AudioInput and RecordingFile). Reads any format libsndfile knows (WAV, FLAC, AIFF, ...)
// through AudioInput's checks, converts other rates with libsamplerate and spreads mono to both
// channels; writes 32-bit float WAV atomically (temporary file, rename), so a failed write
// leaves no partial file. Control threads only.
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
// naming the file when it is unreadable, empty, not a regular file, has more than two channels
// or an unsupported rate, or conversion fails.
StereoAudio ReadAudioFile(const std::filesystem::path& file, double sampleRate);

// Converts interleaved stereo audio to another rate; audio already at that rate is handed back
// as it is, not copied.
StereoAudio ConvertRate(StereoAudio audio, double sampleRate);

// Writes a stereo 32-bit float WAV at the audio's rate. Throws HostError (AudioFile) naming the
// file on failure; nothing is left at `file` then.
void WriteWavFile(const std::filesystem::path& file, const StereoAudio& audio);
// The same at `sampleRate`: audio at another rate is converted first, audio at that rate is
// written as it is.
void WriteWavFile(const std::filesystem::path& file, const StereoAudio& audio, double sampleRate);

}  // namespace halhost
