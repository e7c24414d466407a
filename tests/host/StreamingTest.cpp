// Audio through disk: the recording's file type by extension and its 4 GiB guard, a user's file
// replaced only by a complete recording, the streamed sink and source keeping the timeline with
// bounded buffers, and every hostile path an input or a target can be.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "audio/AudioFile.hpp"
#include "audio/AudioInput.hpp"
#include "audio/BlockRing.hpp"
#include "audio/GapLog.hpp"
#include "audio/RecordingFile.hpp"
#include "audio/TestSound.hpp"
#include "core/HostError.hpp"
#include "io/StreamedPlaySource.hpp"
#include "io/StreamedRecordSink.hpp"
#include "support/HostErrorOf.hpp"
#include "support/OneHertzWav.hpp"
#include "support/TempFolder.hpp"

namespace halhost
{
namespace
{

namespace fs = std::filesystem;

// The message of the audio-file HostError `action` throws, or "".
std::string ErrorOf(const std::function<void()>& action)
{
    return test::HostErrorOf(ExitCode::AudioFile, action);
}

std::string ReadText(const fs::path& file)
{
    // A file that cannot be opened reads as an empty string, so the callers compare with text that
    // is not empty.
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives names in no fixed order, so they are sorted for comparing. Names
    // that begin with a dot are listed too, which makes a leftover temporary visible.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(StreamingTest, TheFileTypeFollowsTheExtensionAndKeepsTheDevicesSamples)
{
    struct Row
    {
        const char* file;
        SampleEncoding encoding;
        int format;
        // Expected for .wav and for "-" but not for .rf64, although all three ask libsndfile for
        // the RF64 container.
        bool growsToRf64;
        // Set for the two AIFF spellings only: MaxDataBytes must then be nonzero and below
        // 0xFFFFFFFF. In the other rows it must be 0, which means no limit.
        bool limit32;
    };
    // The upper-case .WAV row shows that the extension's case does not matter. FLAC stores
    // integers only, so float samples are expected as 24-bit PCM there.
    const Row rows[] = {
        {"a.wav", SampleEncoding::Float32, SF_FORMAT_RF64 | SF_FORMAT_FLOAT, true, false},
        {"a.WAV", SampleEncoding::Int16, SF_FORMAT_RF64 | SF_FORMAT_PCM_16, true, false},
        {"a.rf64", SampleEncoding::Int32, SF_FORMAT_RF64 | SF_FORMAT_PCM_32, false, false},
        {"a.w64", SampleEncoding::Float32, SF_FORMAT_W64 | SF_FORMAT_FLOAT, false, false},
        {"a.caf", SampleEncoding::Int16, SF_FORMAT_CAF | SF_FORMAT_PCM_16, false, false},
        {"a.aiff", SampleEncoding::Float32, SF_FORMAT_AIFF | SF_FORMAT_FLOAT, false, true},
        {"a.aif", SampleEncoding::Int16, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, false, true},
        {"a.flac", SampleEncoding::Int16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false, false},
        {"a.flac", SampleEncoding::Float32, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, false, false},
        {"a.ogg", SampleEncoding::Float32, SF_FORMAT_OGG | SF_FORMAT_VORBIS, false, false},
        {"-", SampleEncoding::Float32, SF_FORMAT_RF64 | SF_FORMAT_FLOAT, true, false},
    };
    for (const Row& row : rows)
    {
        const RecordingFormat format = RecordingFormatFor(row.file, row.encoding);
        EXPECT_EQ(format.Format, row.format) << row.file;
        EXPECT_EQ(format.GrowsToRf64, row.growsToRf64) << row.file;
        EXPECT_EQ(format.MaxDataBytes != 0, row.limit32) << row.file;
        if (row.limit32)
            EXPECT_LT(format.MaxDataBytes, 0xFFFFFFFFull) << row.file;
    }
    // Only the last extension counts: "a.wav.part" is refused for its ".part", whatever stands
    // before it.
    for (const char* file : {"a.mp4", "a.txt", "noextension", "a.wav.part"})
        EXPECT_NE(ErrorOf([&] { RecordingFormatFor(file, SampleEncoding::Float32); }), "") << file;
}

TEST(StreamingTest, AWavThatFitsIsPlainRiffAndThe32BitFormatsStopBeforeTheirLimit)
{
    quendrel::test::TempFolder folder;
    {
        RecordingFile file(folder / "small.wav", 48000, 2, SampleEncoding::Float32);
        const std::vector<float> frames(2 * 100, 0.25f);
        // Write takes a count of frames, not of floats: the 200 values are 100 stereo frames.
        file.Write(frames.data(), 100);
        file.Commit();
    }
    // The format table expects RF64 for a .wav, whose header would begin with "RF64". A file this
    // small must carry the plain RIFF tag instead.
    EXPECT_EQ(ReadText(folder / "small.wav").substr(0, 4), "RIFF");

    // A limit of 1000 bytes stands for 4 GiB: 125 stereo float frames fit, the 126th does not.
    RecordingFile limited(folder / "big.aiff", 48000, 2, SampleEncoding::Float32, 1000);
    const std::vector<float> frames(2 * 125, 0.5f);
    limited.Write(frames.data(), 125);
    // The 125 frames written take 125 * 2 * 4 = 1000 bytes, exactly the limit. One more frame
    // would make 1008, so this call must throw.
    const std::string error = ErrorOf([&] { limited.Write(frames.data(), 1); });
    EXPECT_NE(error.find("limit"), std::string::npos) << error;
    EXPECT_NE(error.find("big.aiff"), std::string::npos) << error;
    // A refused write must leave the count alone, so the frames accepted before it are still
    // reported correctly.
    EXPECT_EQ(limited.Frames(), 125u);
}

TEST(StreamingTest, AUsersFileIsReplacedOnlyByACompleteRecording)
{
    quendrel::test::TempFolder folder;
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // mode is changed and a recording is opened.
    std::ofstream(folder / "keep.wav") << "the user's own";
    // With the usual umask of 022 a newly made file gets 0644, so 0640 tells a mode that was
    // carried over from a default one.
    chmod((folder / "keep.wav").c_str(), 0640);
    // The longest name a folder takes: a temporary name must not be longer.
    const std::string longest = std::string(251, 'n') + ".wav";
    {
        // Never committed: its destructor runs at the end of the scope and must leave both the
        // user's file and the folder as they were.
        RecordingFile abandoned(folder / "keep.wav", 48000, 2, SampleEncoding::Float32);
        const std::vector<float> frames(2 * 10, 0.1f);
        abandoned.Write(frames.data(), 10);
        // 251 characters and ".wav" make 255, the name limit of common filesystems. A temporary
        // name built by adding to the target's name would be refused.
        RecordingFile longName(folder / longest, 48000, 2, SampleEncoding::Float32);
        longName.Write(frames.data(), 10);
        longName.Commit();
    }
    EXPECT_EQ(ReadText(folder / "keep.wav"), "the user's own");
    // The exact list also proves that the abandoned recording left no temporary behind. "keep.wav"
    // sorts before the name made of n's.
    EXPECT_EQ(Names(folder.Path()), (std::vector<std::string>{"keep.wav", longest}));
    {
        RecordingFile replacing(folder / "keep.wav", 48000, 2, SampleEncoding::Float32);
        const std::vector<float> frames(2 * 10, 0.1f);
        replacing.Write(frames.data(), 10);
        replacing.Commit();
    }
    EXPECT_EQ(ReadAudioFile(folder / "keep.wav", 48000).Frames(), 10u);
    // The word struct is needed here, because a function named stat hides the type of the same
    // name.
    struct stat st
    {
    };
    ASSERT_EQ(stat((folder / "keep.wav").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds, leaving the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file's mode is kept";
}

// Where the filesystem has no unnamed files a recording's temporary name carries its writer's
// pid: the next recording into the folder removes those of writers that are gone, and only
// those.
TEST(StreamingTest, ARecordingRemovesTheTemporariesOfDeadWritersOnly)
{
    quendrel::test::TempFolder folder;
    // A child that has ended supplies a pid that was real and is now gone. It leaves through
    // _exit, so it runs none of the parent's exit handlers and flushes no copied stdio buffers.
    const pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    ASSERT_GT(dead, 0);
    // Until it is reaped, an ended child still holds its pid as a zombie and could pass for a live
    // writer.
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    struct Row
    {
        std::string name;
        bool kept;
    };
    // Only a name of the form ".hh-<pid>-<rest>" whose pid belongs to no process may go. A missing
    // pid, a letter before the digits or another prefix keeps the file, since it may be somebody
    // else's.
    const Row rows[] = {
        {".hh-" + std::to_string(dead) + "-Ab12Cd", false},
        {".hh-" + std::to_string(dead) + "-0", false},
        {".hh-" + std::to_string(getpid()) + "-Ab12Cd", true},  // a live writer's
        {".hh-Ab12Cd", true},                                   // no writer named
        {".hh-x" + std::to_string(dead) + "-0", true},
        {"take-" + std::to_string(dead) + "-1.wav", true},
    };
    for (const Row& row : rows)
        std::ofstream(folder / row.name) << "left";
    {
        // Committed without a single frame: the cleaning must not depend on audio being written,
        // and the empty recording must still appear as a file.
        RecordingFile recording(folder / "new.wav", 48000, 2, SampleEncoding::Float32);
        recording.Commit();
    }
    for (const Row& row : rows)
        EXPECT_EQ(fs::exists(folder / row.name), row.kept) << row.name;
    EXPECT_TRUE(fs::exists(folder / "new.wav"));
}

TEST(StreamingTest, HostilePathsAreRefusedWithoutBlockingAndSayWhy)
{
    quendrel::test::TempFolder folder;
    // Opening a FIFO normally blocks until the other end is opened, and nobody opens it here. Code
    // that opened the path before checking its type could hang the test.
    ASSERT_EQ(mkfifo((folder / "fifo.wav").c_str(), 0600), 0);
    // The link leads to the FIFO, so a check must not be satisfied by the link's harmless name.
    fs::create_symlink(folder / "fifo.wav", folder / "link.wav");
    fs::create_directory(folder / "dir.wav");
    std::ofstream(folder / "empty.wav");
    std::ofstream(folder / "short.wav") << "RIFF";
    quendrel::test::WriteOneHertzWav(folder / "one-hertz.wav");
    struct Row
    {
        fs::path file;
        const char* says;
    };
    const Row reads[] = {
        {folder / "missing.wav", "not found"},
        {folder / "fifo.wav", "not a regular file"},
        {folder / "link.wav", "not a regular file"},
        {"/dev/null", "not a regular file"},
        {folder / "dir.wav", "folder"},
        {folder / "empty.wav", "empty"},
        {folder / "short.wav", "too short"},
        {folder / "one-hertz.wav", "sample rate 1 Hz"},
    };
    for (const Row& row : reads)
    {
        // Constructing the reader must already fail. No read is asked for, so a bad input is
        // reported before any audio runs.
        const std::string error = ErrorOf([&] { SoundReader reader(row.file, 48000); });
        EXPECT_NE(error.find(row.says), std::string::npos) << row.file << ": " << error;
        EXPECT_NE(error.find(row.file.string()), std::string::npos) << error;
    }
    // Appending an empty name to a path adds a trailing separator, so the last row names the
    // folder itself. The row before it has a parent folder that was never made.
    const Row targets[] = {
        {folder / "fifo.wav", "not a regular file"}, {folder / "link.wav", "not a regular file"},
        {"/dev/null", "not a regular file"},         {folder / "dir.wav", "folder"},
        {folder / "no" / "x.wav", "does not exist"}, {folder.Path() / "", "folder"},
    };
    for (const Row& row : targets)
    {
        const std::string error = ErrorOf([&] { CheckRecordTarget(row.file); });
        EXPECT_NE(error.find(row.says), std::string::npos) << row.file << ": " << error;
    }
    // The empty file that is refused as an input is accepted as a target, since its content does
    // not matter there. A name not yet in use is accepted too.
    EXPECT_EQ(ErrorOf([&] { CheckRecordTarget(folder / "empty.wav"); }), "");
    EXPECT_EQ(ErrorOf([&] { CheckRecordTarget(folder / "new.wav"); }), "");
}

TEST(StreamingTest, TheBoundedPiecesRefuseRatherThanGrow)
{
    BlockRing ring(3, 8);
    for (int i = 0; i < 3; ++i)
    {
        // Front lends the next free block, which is filled in place and then handed over by Push.
        // The fields must therefore be set before Push.
        BlockRing::Block* block = ring.Front();
        ASSERT_NE(block, nullptr);
        block->Offset = i;
        ring.Push();
    }
    EXPECT_EQ(ring.Front(), nullptr) << "full: the producer is told, not made to wait";
    // Back is the oldest block, the one pushed with offset 0. Popping it frees the room that makes
    // Front succeed again.
    EXPECT_EQ(ring.Back()->Offset, 0);
    ring.Pop();
    EXPECT_NE(ring.Front(), nullptr);

    GapLog gaps;
    gaps.Add(10, 20);
    gaps.Add(20, 30);  // adjacent: one gap
    gaps.Add(40, 40);  // empty: none
    gaps.Add(50, 51);
    EXPECT_EQ(gaps.Count(), 2u);
    // 10 to 30 is 20 frames and 50 to 51 is one more, since a range's end is not part of it.
    EXPECT_EQ(gaps.Frames(), 21u);
    EXPECT_EQ(gaps.Ranges(), (std::vector<FrameRange>{{10, 30}, {50, 51}}));
    GapLog many;
    // One frame in every ten is lost, so no two ranges touch and none are merged. Count must reach
    // 1000 although the stored list stops at kMaxRanges.
    for (std::int64_t i = 0; i < 1000; ++i)
        many.Add(i * 10, i * 10 + 1);
    EXPECT_EQ(many.Count(), 1000u);
    EXPECT_EQ(many.Ranges().size(), GapLog::kMaxRanges);
}

// The IO side's view: Store by sample time, some cycles missing, as the device delivers them.
TEST(StreamingTest, AStreamedRecordingKeepsItsTimelineAndIsExactForIntegerDevices)
{
    quendrel::test::TempFolder folder;
    constexpr std::uint32_t kB = 64;
    struct Row
    {
        bool pad;
        std::int64_t expectFrames;
    };
    // Eight cycles of 64 frames reach frame 512 of the 1000 planned. Finish(true) fills the file
    // up to 1000, while Finish(false) ends it at 512.
    for (const Row row : {Row{true, 1000}, Row{false, 8 * kB}})
    {
        const fs::path path = folder / (row.pad ? "padded.wav" : "cut.wav");
        auto file = std::make_unique<RecordingFile>(path, 44100, 2, SampleEncoding::Int16);
        StreamedRecordSink sink(std::move(file), 1000, kB, 44100);
        std::vector<float> block(kB * 2);
        for (std::int64_t cycle = 0; cycle < 8; ++cycle)
        {
            if (cycle == 3 || cycle == 4)
                continue;  // skipped by the host
            // Each value is a whole number divided by 32768, which a float holds exactly, so the
            // 16-bit file must give the same number back. Cycle 1 starts at 128 / 32768.
            for (std::uint32_t i = 0; i < kB * 2; ++i)
                block[i] = static_cast<float>((cycle * kB * 2 + i) % 30000) / 32768.0f;
            // Waiting before each Store keeps a full ring from dropping blocks, which would add
            // gaps besides the two skipped cycles.
            sink.WaitReady();
            sink.Store(cycle * kB, kB, 2, block.data());
        }
        // The file is opened below while the sink still exists, so Finish itself has to complete
        // it.
        sink.Finish(row.pad);
        // Cycles 3 and 4 touch, so they are one gap, frames 192 to 320. Padding is logged as a gap
        // as well: 512 to 1000.
        std::vector<FrameRange> expected = {{3 * kB, 5 * kB}};
        if (row.pad)
            expected.push_back({8 * kB, 1000});
        EXPECT_EQ(sink.Gaps().Ranges(), expected) << path;

        SF_INFO info{};
        SNDFILE* handle = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(info.frames, row.expectFrames);
        EXPECT_EQ(info.samplerate, 44100);
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
        std::vector<short> samples(static_cast<std::size_t>(info.frames) * 2);
        // Reading shorts from a 16-bit PCM file involves no scaling, so the samples can be
        // compared as integers.
        sf_readf_short(handle, samples.data(), info.frames);
        sf_close(handle);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < samples.size(); ++i)
        {
            // A cycle holds 128 samples over both channels: sample 384 is the first of cycle 3.
            // Cycles from 8 on occur only in the padded file.
            const std::int64_t cycle = static_cast<std::int64_t>(i / (kB * 2));
            const bool lost = cycle == 3 || cycle == 4 || cycle >= 8;
            const short want = lost ? 0 : static_cast<short>(i % 30000);
            wrong += samples[i] != want;
        }
        EXPECT_EQ(wrong, 0u) << path;
    }
}

// Also a sound several times longer than the read-ahead ring (two seconds), so the reader
// parks on a full ring and must be woken to go on: by the cycles' nudges, or by WaitReady.
TEST(StreamingTest, AStreamedSoundIsHandedOutBySampleTime)
{
    quendrel::test::TempFolder folder;
    const StereoAudio sound = MakeTestSound(48000, 7.0, 9, false);  // 336000 frames
    WriteWavFile(folder / "in.wav", sound);
    constexpr std::uint32_t kB = 100;
    StreamedPlaySource source(std::make_unique<SoundReader>(folder / "in.wav", 48000), kB, 48000);
    EXPECT_EQ(source.Frames(), 336000);
    std::vector<float> out(kB * 2);
    std::size_t wrong = 0;
    // Starts before the sound, skips cycles 10 to 19, runs past the end.
    for (std::int64_t offset = -150; offset < 336500; offset += kB)
    {
        // Cycle 10 starts at -150 + 10 * 100 = 850 and cycle 19 at 1750. The next offset filled is
        // 1850, and the source must jump there without handing out the skipped frames late.
        if (offset >= 850 && offset < 1850)
            continue;
        source.WaitReady();
        source.Fill(offset, kB, 2, out.data());
        source.Nudge();
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            // The index into the interleaved samples, negative before the sound. The block at
            // offset -50 starts at -100: its first 100 values must be silence and the other 100
            // the sound's first.
            const std::int64_t at = offset * 2 + static_cast<std::int64_t>(i);
            const float want = at >= 0 && at < 672000 ? sound.Samples[at] : 0.0f;
            wrong += out[i] != want;
        }
    }
    EXPECT_EQ(wrong, 0u);
    // The cycles that were never asked for are not gaps: only audio that was due and missing would
    // count.
    EXPECT_EQ(source.Gaps().Count(), 0u) << "waited for in time: nothing lost";
    EXPECT_EQ(source.Error(), std::nullopt);
}

// The tones come from a recurrence, not a sin call a frame: they must stay on the sine they
// stand for over a long sound, and be the same samples every time.
TEST(StreamingTest, ATestSoundStaysOnItsTonesAndIsTheSameEveryTime)
{
    constexpr double kRate = 48000;
    const StereoAudio sound = MakeTestSound(kRate, 600.0, 4, false);
    const StereoAudio again = MakeTestSound(kRate, 600.0, 4, false);
    EXPECT_EQ(sound.Samples, again.Samples);
    // Each channel's tone against the exact sine over the last ten seconds: a tone that drifted
    // in phase or amplitude correlates less (the noise on top averages out).
    struct Channel
    {
        std::size_t index;
        double amplitude, hertz, phase;
    };
    // These amplitudes, frequencies and phases repeat what MakeTestSound generates and have to
    // change together with it.
    for (const Channel c : {Channel{0, 0.5, 440.0, 0.3}, Channel{1, 0.4, 660.0, 1.1}})
    {
        double sum = 0.0;
        std::size_t n = 0;
        for (std::size_t i = sound.Frames() - 10 * 48000; i < sound.Frames(); ++i, ++n)
            sum +=
                sound.Samples[2 * i + c.index] *
                std::sin(6.283185307179586 * c.hertz * (static_cast<double>(i) / kRate) + c.phase);
        // Ten seconds hold whole periods of both tones (4400 and 6600), so the mean of sine
        // squared is one half: 0.25 and 0.2 are expected. A phase error of about 0.2 radians
        // already exceeds the tolerance.
        EXPECT_NEAR(sum / static_cast<double>(n), c.amplitude / 2, 0.005) << c.hertz;
    }
    const StereoAudio other = MakeTestSound(kRate, 1.0, 6, false);
    // Both sides hold 96000 values, one second of stereo, so they can differ only in content and
    // not merely in length.
    EXPECT_NE(std::vector<float>(sound.Samples.begin(), sound.Samples.begin() + 96000),
              other.Samples)
        << "the noise follows the seed";
}

TEST(StreamingTest, ATestSoundOfNoLengthIsEmpty)
{
    // Infinity times zero is NaN too. NaN fails every ordered comparison, so a check for "seconds
    // <= 0" alone would let it through.
    for (double seconds : {0.0, -1.0, std::nan(""), HUGE_VAL * 0.0})
        EXPECT_EQ(MakeTestSound(48000, seconds, 1, true).Frames(), 0u) << seconds;
}

}  // namespace
}  // namespace halhost
