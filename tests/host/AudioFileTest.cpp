// Audio files: exact float round trips, mono spread, rate conversion, and clean failures.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "audio/AudioFile.hpp"
#include "audio/RecordingFile.hpp"
#include "core/HostError.hpp"
#include "support/TempFolder.hpp"
#include "support/WavHeader.hpp"

namespace halhost
{
namespace
{

using quendrel::test::TempFolder;

// Binary mode keeps the header's bytes at their offsets. A file that can't be opened gives an
// empty string, not an exception.
std::string ReadBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes a file of any layout straight through libsndfile.
void WriteRaw(const std::filesystem::path& file,
              int rate,
              int channels,
              int format,
              const std::vector<float>& samples)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* handle = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(handle, nullptr) << sf_strerror(nullptr);
    // libsndfile counts frames here, not samples: three samples in three channels are one frame.
    sf_writef_float(handle, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
    sf_close(handle);
}

TEST(AudioFileTest, FloatWavRoundTripIsExactEvenBeyondFullScale)
{
    TempFolder folder;
    StereoAudio audio;
    audio.SampleRate = 48000;
    // Values a detour through integers or clipping would change: a negative zero, samples beyond
    // full scale and one far below any 16-bit step.
    audio.Samples = {0.0f, -0.0f, 0.25f, -1.0f, 2.5f, -3.75f, 1e-30f, 0.333333343f};
    WriteWavFile(folder / "a.wav", audio);
    const StereoAudio back = ReadAudioFile(folder / "a.wav", 48000);
    ASSERT_EQ(back.Samples.size(), audio.Samples.size());
    // Compared as bytes because == treats -0.0 and 0.0 as equal.
    EXPECT_EQ(0, std::memcmp(back.Samples.data(), audio.Samples.data(),
                             audio.Samples.size() * sizeof(float)));
    // The folder must hold the finished file alone, with no temporary file left beside it.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"a.wav"});
}

TEST(AudioFileTest, MonoIsSpreadToBothChannels)
{
    TempFolder folder;
    WriteRaw(folder / "mono.flac", 48000, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
             {0.5f, -0.25f, 0.125f});
    const StereoAudio audio = ReadAudioFile(folder / "mono.flac", 48000);
    ASSERT_EQ(audio.Frames(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(audio.Samples[i * 2], audio.Samples[i * 2 + 1]) << i;
    EXPECT_EQ(audio.Samples[0], 0.5f);
}

TEST(AudioFileTest, OtherRatesAreConvertedKeepingTheDuration)
{
    TempFolder folder;
    // Interleaved stereo, so this is one second at 44.1 kHz. At 48 kHz it should be about 48000
    // frames; the tolerance of 48 is one millisecond.
    std::vector<float> samples(44100 * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * std::sin(i * 0.01f);
    WriteRaw(folder / "slow.wav", 44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, samples);
    const StereoAudio audio = ReadAudioFile(folder / "slow.wav", 48000);
    EXPECT_EQ(audio.SampleRate, 48000);
    EXPECT_NEAR(static_cast<double>(audio.Frames()), 48000.0, 48.0);
}

TEST(AudioFileTest, SameRateAudioIsHandedOnNotCopied)
{
    StereoAudio audio;
    audio.SampleRate = 48000;
    audio.Samples.assign(4096, 0.25f);
    // Taken before the move: the same address afterwards shows that the sample buffer itself was
    // handed on.
    const float* samples = audio.Samples.data();
    const StereoAudio same = ConvertRate(std::move(audio), 48000);
    EXPECT_EQ(same.Samples.data(), samples);
    EXPECT_EQ(same.Frames(), 2048u);
}

TEST(AudioFileTest, WritingAtARateConvertsOnlyAudioOfAnotherRate)
{
    TempFolder folder;
    StereoAudio audio;
    audio.SampleRate = 24000;
    for (std::size_t i = 0; i < 24000; ++i)
    {
        audio.Samples.push_back(0.5f * std::sin(i * 0.01f));
        audio.Samples.push_back(0.25f);
    }
    WriteWavFile(folder / "converted.wav", audio, 48000);
    // Opened with libsndfile directly, since ReadAudioFile would convert to 48000 itself and hide
    // a file stored at the wrong rate. sf_open fills info, so it stays usable after the close.
    SF_INFO info{};
    SNDFILE* handle = sf_open((folder / "converted.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(handle, nullptr);
    sf_close(handle);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_NEAR(static_cast<double>(info.frames), 48000.0, 48.0);

    // Only the label changes: the same 24000 frames now count as half a second at 48 kHz, so
    // writing at 48000 has nothing to convert and the samples must come back bit for bit.
    audio.SampleRate = 48000;
    WriteWavFile(folder / "as-is.wav", audio, 48000);
    const StereoAudio back = ReadAudioFile(folder / "as-is.wav", 48000);
    ASSERT_EQ(back.Samples.size(), audio.Samples.size());
    EXPECT_EQ(0, std::memcmp(back.Samples.data(), audio.Samples.data(),
                             audio.Samples.size() * sizeof(float)));
}

TEST(AudioFileTest, UnreadableOrUnsupportedFilesNameTheFile)
{
    TempFolder folder;
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // file is read.
    std::ofstream(folder / "garbage.wav") << "this is not audio";
    // Well-formed audio, refused for its three channels; the other two names cover content that is
    // no audio and a file that doesn't exist.
    WriteRaw(folder / "three.wav", 48000, 3, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {0.1f, 0.2f, 0.3f});
    for (const char* name : {"garbage.wav", "three.wav", "missing.wav"})
    {
        try
        {
            ReadAudioFile(folder / name, 48000);
            ADD_FAILURE() << name << " was read";
        }
        catch (const HostError& e)
        {
            // All three causes share one exit code, so the file's name in the message is what
            // tells the user which file failed.
            EXPECT_EQ(e.Code(), ExitCode::AudioFile);
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
}

TEST(AudioFileTest, AFailedWriteLeavesNothing)
{
    TempFolder folder;
    StereoAudio audio;
    audio.Samples = {0.1f, 0.2f};
    // The parent folder doesn't exist, and the write must fail without creating it.
    EXPECT_THROW(WriteWavFile(folder / "missing" / "out.wav", audio), HostError);
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

// Float WAV files carry the extensible format chunk (tag 0xFFFE, sub-format IEEE float) that
// other tools expect of them; integer ones keep plain PCM.
TEST(AudioFileTest, FloatWavFilesCarryTheExtensibleFormatChunk)
{
    TempFolder folder;
    StereoAudio sound;
    sound.SampleRate = 48000;
    sound.Samples.assign(2 * 480, 0.25f);
    WriteWavFile(folder / "written.wav", sound);
    for (SampleEncoding encoding : {SampleEncoding::Float32, SampleEncoding::Int16})
    {
        // Both passes write the same name, so each header is parsed before the next encoding
        // replaces the file.
        RecordingFile file(folder / "recorded.wav", 48000, 2, encoding);
        file.Write(sound.Samples.data(), 480);
        // The bytes are read while the RecordingFile is still in scope, so Commit, not the
        // destructor, has to leave a complete file with its final sizes in the header.
        file.Commit();
        const auto h = quendrel::test::ParseWavHeader(ReadBytes(folder / "recorded.wav"));
        ASSERT_TRUE(h.Ok);
        // 480 stereo frames take 1920 bytes as 16-bit integers and 3840 as floats.
        EXPECT_EQ(h.DataSize, 480u * 2 * (encoding == SampleEncoding::Int16 ? 2 : 4));
        // Floats must use the extensible tag with sub-format 3; for integers, either the plain tag
        // 1 or the extensible one with sub-format 1 is accepted.
        if (encoding == SampleEncoding::Float32)
        {
            EXPECT_EQ(h.FormatTag, 0xFFFE);
            EXPECT_EQ(h.SubFormat, 3);
            EXPECT_TRUE(h.StandardGuid);
        }
        else
            EXPECT_TRUE(h.FormatTag == 1 || (h.FormatTag == 0xFFFE && h.SubFormat == 1));
    }
    // WriteWavFile is held to the same header as RecordingFile, so float files look alike
    // whichever of the two wrote them.
    const auto h = quendrel::test::ParseWavHeader(ReadBytes(folder / "written.wav"));
    ASSERT_TRUE(h.Ok);
    EXPECT_EQ(h.FormatTag, 0xFFFE);
    EXPECT_EQ(h.SubFormat, 3);
    EXPECT_TRUE(h.StandardGuid);
    EXPECT_EQ(h.Bits, 32);
    EXPECT_EQ(h.DataSize, 480u * 2 * 4);
}

}  // namespace
}  // namespace halhost
