/*
 * Loads, resamples and saves whole stereo sounds. ReadAudioFile pulls chunks from a SoundReader
 * that already delivers stereo at the wanted rate, so ConvertRate serves only the WriteWavFile
 * overload that takes a rate. Saving fills a temporary file first and renames it over the target
 * once every frame is written and the close has succeeded.
 */
#include "audio/AudioFile.hpp"

#include <samplerate.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "audio/AudioInput.hpp"
#include "core/HostError.hpp"

namespace halhost
{
namespace
{

namespace fs = std::filesystem;

struct SndfileCloser
{
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

[[noreturn]] void Fail(const fs::path& file, const std::string& why)
{
    throw HostError(ExitCode::AudioFile, "audio file " + file.string() + ": " + why);
}

}  // namespace

StereoAudio ConvertRate(StereoAudio audio, double sampleRate)
{
    // Empty audio leaves here too, merely relabelled with the new rate, so the converter never
    // sees zero frames.
    if (audio.SampleRate == sampleRate || audio.Samples.empty())
    {
        audio.SampleRate = sampleRate;
        return audio;
    }
    const double ratio = sampleRate / audio.SampleRate;
    // Sixteen spare frames leave room for output slightly over the computed length: 1000 frames
    // from 24000 to 48000 Hz get 2016.
    const auto outFrames = static_cast<std::size_t>(std::ceil(audio.Frames() * ratio)) + 16;
    StereoAudio out;
    out.SampleRate = sampleRate;
    out.Samples.assign(outFrames * 2, 0.0f);
    SRC_DATA data{};
    data.data_in = audio.Samples.data();
    data.input_frames = static_cast<long>(audio.Frames());
    data.data_out = out.Samples.data();
    data.output_frames = static_cast<long>(outFrames);
    data.src_ratio = ratio;
    const int error = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 2);
    if (error != 0)
        throw HostError(ExitCode::AudioFile,
                        std::string("sample rate conversion failed: ") + src_strerror(error));
    // Cuts the zero-filled room down to the frames the converter really produced.
    out.Samples.resize(static_cast<std::size_t>(data.output_frames_gen) * 2);
    return out;
}

StereoAudio ReadAudioFile(const fs::path& file, double sampleRate)
{
    SoundReader reader(file, sampleRate);
    StereoAudio audio;
    audio.SampleRate = sampleRate;
    constexpr std::size_t kChunk = 16384;
    for (;;)
    {
        const std::size_t at = audio.Samples.size();
        // Grows by a full chunk, then shrinks to what arrived; a short read doesn't end the loop,
        // only a read of 0 does.
        audio.Samples.resize(at + kChunk * 2);
        const std::size_t got = reader.Read(audio.Samples.data() + at, kChunk);
        audio.Samples.resize(at + got * 2);
        if (got == 0)
            break;
    }
    if (audio.Samples.empty())
        Fail(file, "no audio in it");
    return audio;
}

void WriteWavFile(const fs::path& file, const StereoAudio& audio)
{
    // In the target's own folder, so the rename stays on one file system; the process id keeps
    // concurrent writers in different processes apart.
    const fs::path temp = file.string() + ".tmp." + std::to_string(getpid());
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(audio.SampleRate));
    info.channels = 2;
    // The extensible format chunk, as other tools expect of float samples.
    info.format = SF_FORMAT_WAVEX | SF_FORMAT_FLOAT;
    SndfileHandle handle(sf_open(temp.c_str(), SFM_WRITE, &info));
    if (!handle)
        Fail(file, std::string("cannot be written: ") + sf_strerror(nullptr));
    const auto frames = static_cast<sf_count_t>(audio.Frames());
    const sf_count_t written = sf_writef_float(handle.get(), audio.Samples.data(), frames);
    // Closing can fail as well, so its result counts. release() stops the handle's destructor from
    // closing twice; after a short write the handle keeps ownership and closes as Fail unwinds.
    const bool ok = written == frames && sf_close(handle.release()) == 0;
    std::error_code ec;
    if (ok)
        fs::rename(temp, file, ec);
    if (!ok || ec)
    {
        fs::remove(temp, ec);
        Fail(file, "cannot be written");
    }
}

void WriteWavFile(const fs::path& file, const StereoAudio& audio, double sampleRate)
{
    // ConvertRate takes its audio by value, so this branch spares a copy when the rates match.
    if (audio.SampleRate == sampleRate)
        WriteWavFile(file, audio);
    else
        WriteWavFile(file, ConvertRate(audio, sampleRate));
}

}  // namespace halhost
