// `hal-host run` as a user runs it, on what streams through disk: a recording ended by SIGINT or
// SIGTERM is a valid file of every frame so far; the kit's SinewaveDevice example (44.1 kHz,
// 16-bit integers) is recorded in its own format, a clean sine from the first sample, in every
// file type; hostile targets and inputs are refused before any IO; a user's file survives another
// recording's failure; "-" is standard input and standard output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <thread>

#include "HostProcess.hpp"
#include "audio/AudioFile.hpp"
#include "audio/TestSound.hpp"
#include "product/ProductTable.hpp"
#include "support/TempFolder.hpp"
#include "support/WavHeader.hpp"

namespace halhost
{
namespace
{

namespace fs = std::filesystem;
using test::HostResult;

const std::string kBundle = QUENDREL_BUNDLE_DIR;
const std::string kSinewave = SINEWAVE_BUNDLE_DIR;
const std::string kSine = "Sinewave Device (libASPL)";
const std::string kCompanion = std::string(QUENDREL_EXAMPLES_DIR) + "/Quendrel Companion.app";
const std::string kMicrophone = quendrel::product::kMicrophone.UID;
const std::string kFeed = quendrel::product::kMicrophoneFeed.UID;

std::string Describe(const HostResult& r)
{
    return "exit " + std::to_string(r.ExitCode) + "\nstderr:\n" + r.Err;
}

struct FileAudio
{
    bool Ok = false;
    SF_INFO Info{};
    std::vector<short> Samples;  // interleaved
};

FileAudio ReadShorts(const fs::path& file)
{
    FileAudio audio;
    SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &audio.Info);
    if (handle == nullptr)
        return audio;
    audio.Samples.resize(static_cast<std::size_t>(audio.Info.frames) * audio.Info.channels);
    audio.Ok = sf_readf_short(handle, audio.Samples.data(), audio.Info.frames) == audio.Info.frames;
    sf_close(handle);
    return audio;
}

// The example's own sample at sample time t, as it computes it.
short SineAt(double t)
{
    double s = std::sin(2 * M_PI / 44100 * 500 * t) * 32768.0;
    return s < -32768 ? -32768 : s >= 32768.0 ? 32767 : static_cast<short>(s);
}

// The largest difference, in steps of the 16-bit sample, between the left channel and the
// example's sine at the best starting sample time (the sine repeats every 441 samples). A
// resampled or shifted recording is off by thousands; the kit's sine at another starting time
// only by rounding.
int SineError(const FileAudio& audio)
{
    const std::size_t channels = static_cast<std::size_t>(audio.Info.channels);
    const std::size_t frames = audio.Samples.size() / channels;
    int best = std::numeric_limits<int>::max();
    for (int start = 0; start < 441; ++start)
    {
        int worst = 0;
        for (std::size_t i = 0; i < frames && worst < best; ++i)
        {
            const int want = SineAt(static_cast<double>(start + static_cast<int>(i % 441)));
            for (std::size_t c = 0; c < channels; ++c)
                worst = std::max(worst, std::abs(audio.Samples[i * channels + c] - want));
        }
        best = std::min(best, worst);
    }
    return best;
}

// Sign changes of the left channel: 2 per period of the 500 Hz sine.
std::size_t ZeroCrossings(const FileAudio& audio)
{
    std::size_t crossings = 0;
    const std::size_t channels = static_cast<std::size_t>(audio.Info.channels);
    for (std::size_t i = channels; i < audio.Samples.size(); i += channels)
        crossings += (audio.Samples[i] >= 0) != (audio.Samples[i - channels] >= 0);
    return crossings;
}

bool Leftovers(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".hh-", 0) == 0)
            return true;
    return false;
}

// The size of the largest file of `folder` that process `pid` holds open, named or not (a
// recording on its way to disk).
std::uintmax_t OpenFileBytes(int pid, const fs::path& folder)
{
    std::uintmax_t largest = 0;
    std::error_code ec;
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : fs::directory_iterator(fds, ec))
    {
        const fs::path target = fs::read_symlink(entry.path(), ec);
        struct stat info
        {
        };
        if (!ec && target.parent_path() == folder && stat(entry.path().c_str(), &info) == 0)
            largest = std::max<std::uintmax_t>(largest, static_cast<std::uintmax_t>(info.st_size));
    }
    return largest;
}

// Until a recording of process `pid` is on its way to disk: a file of `folder` that it holds
// open (named or not) past `bytes`. Checked every 10 ms; false after the failure guard of 30 s.
bool RecordingUnderWay(int pid, const fs::path& folder, std::uintmax_t bytes)
{
    for (int i = 0; i < 3000; ++i)
    {
        if (OpenFileBytes(pid, folder) > bytes)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class RunEndToEndTest : public testing::Test
{
protected:
    std::string State() const { return (folder_ / "state").string(); }
    void Register()
    {
        const HostResult r = test::RunHalHost(
            {"set", kBundle, "1", "qdlp", kCompanion, "--state", State(), "--wait", "60"});
        ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    }
    quendrel::test::TempFolder folder_;
};

TEST_F(RunEndToEndTest, TheSinewaveExampleIsRecordedInItsOwnFormatInEveryFileType)
{
    for (const char* name : {"sine.wav", "sine.flac", "sine.aiff", "sine.caf", "sine.w64"})
    {
        const fs::path file = folder_ / name;
        const HostResult r = test::RunHalHost({"run", kSinewave, "--clock", "virtual", "--seconds",
                                               "0.5", "--record", kSine + "=" + file.string(),
                                               "--state", State(), "--json"});
        ASSERT_EQ(r.ExitCode, 0) << name << "\n" << Describe(r);
        const auto json = nlohmann::json::parse(r.Out, nullptr, false);
        ASSERT_FALSE(json.is_discarded()) << r.Out;
        EXPECT_EQ(json["recorded"][0]["frames"], 22050) << r.Out;
        EXPECT_EQ(json["recorded"][0]["rate"], 44100.0) << r.Out;
        EXPECT_EQ(json["recorded"][0]["gaps"].size(), 0u) << r.Out;

        const FileAudio audio = ReadShorts(file);
        ASSERT_TRUE(audio.Ok) << name;
        EXPECT_EQ(audio.Info.samplerate, 44100) << name;
        EXPECT_EQ(audio.Info.channels, 2) << name;
        EXPECT_EQ(audio.Info.frames, 22050) << name << ": exactly --seconds x the device's rate";
        EXPECT_EQ(audio.Info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16) << name;
        EXPECT_LE(SineError(audio), 1) << name << ": the device's own samples from the first on";
        EXPECT_NEAR(static_cast<double>(ZeroCrossings(audio)), 500.0, 2.0) << name;
    }
    EXPECT_FALSE(Leftovers(folder_.Path()));
}

// Resampled only when asked, and then to the same length of time and the same tone.
TEST_F(RunEndToEndTest, RateConvertsARecordingOnlyWhenAsked)
{
    const fs::path file = folder_ / "sine48.wav";
    const HostResult r =
        test::RunHalHost({"run", kSinewave, "--clock", "virtual", "--seconds", "0.5", "--rate",
                          "48000", "--record", kSine + "=" + file.string(), "--state", State()});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_NE(r.Out.find("converted from the device's 44100 Hz"), std::string::npos) << r.Out;
    const FileAudio audio = ReadShorts(file);
    ASSERT_TRUE(audio.Ok);
    EXPECT_EQ(audio.Info.samplerate, 48000);
    EXPECT_EQ(audio.Info.frames, 24000);
    EXPECT_NEAR(static_cast<double>(ZeroCrossings(audio)), 500.0, 2.0);
    EXPECT_GT(SineError(audio), 1000) << "no longer the device's own samples";
}

TEST_F(RunEndToEndTest, ASignalEndsAnOpenEndedRecordingWithAValidFile)
{
    struct Row
    {
        int signal;
        int exitCode;
        const char* name;
    };
    for (const Row row :
         {Row{SIGINT, 130, "SIGINT"}, Row{SIGTERM, 143, "SIGTERM"}, Row{SIGHUP, 129, "SIGHUP"}})
    {
        const fs::path file = folder_ / (std::string(row.name) + ".wav");
        test::HostChild child =
            test::StartHalHost({"run", kSinewave, "--clock", "virtual", "--record",
                                kSine + "=" + file.string(), "--state", State()});
        ASSERT_GT(child.Pid, 0);
        ASSERT_TRUE(RecordingUnderWay(child.Pid, folder_.Path(), 200000)) << row.name;
        kill(child.Pid, row.signal);
        const HostResult r = test::WaitHalHost(child);
        EXPECT_EQ(r.ExitCode, row.exitCode) << Describe(r);
        EXPECT_NE(r.Err.find(std::string("interrupted by ") + row.name), std::string::npos)
            << r.Err;
        EXPECT_NE(r.Out.find("recorded \"" + kSine + "\""), std::string::npos) << r.Out;
        const FileAudio audio = ReadShorts(file);
        ASSERT_TRUE(audio.Ok) << row.name << ": the header was finalised";
        EXPECT_GT(audio.Info.frames, 50000) << row.name;
        EXPECT_LE(SineError(audio), 1) << row.name;
        EXPECT_FALSE(Leftovers(folder_.Path()));
    }
}

// A recording killed outright (kill -9) leaves nothing in its folder: its audio was in an
// unnamed file.
TEST_F(RunEndToEndTest, AKilledRecordingLeavesNoTemporaryFile)
{
    const fs::path out = folder_ / "out";
    fs::create_directory(out);
    test::HostChild child =
        test::StartHalHost({"run", kSinewave, "--clock", "virtual", "--record",
                            kSine + "=" + (out / "take.wav").string(), "--state", State()});
    ASSERT_GT(child.Pid, 0);
    bool growing = false;
    for (int i = 0; i < 3000 && !growing; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        growing = OpenFileBytes(child.Pid, out) > 200000;
    }
    ASSERT_TRUE(growing);
    kill(child.Pid, SIGKILL);
    const HostResult r = test::WaitHalHost(child);
    EXPECT_EQ(r.ExitCode, 128 + SIGKILL) << Describe(r);
    EXPECT_TRUE(fs::is_empty(out)) << "nothing left of the recording";
}

// A reader that closed the pipe (`run ... | head -1`) costs the report, not the recording: the
// run records to its end, stops printing, and exits 141 as the shell would have reported.
TEST_F(RunEndToEndTest, AClosedPipeKeepsTheRecordingAndExits141)
{
    WriteWavFile(folder_ / "in.wav", MakeTestSound(48000, 0.2, 1, false));
    Register();
    for (const bool errorToo : {false, true})
    {
        const fs::path file = folder_ / (errorToo ? "both.wav" : "out.wav");
        const HostResult r = test::RunHalHostIntoClosedPipe(
            {"run", kBundle, "--clock", "virtual", "--wait", "60", "--seconds", "0.5", "--play",
             kFeed + "=" + (folder_ / "in.wav").string(), "--record",
             kMicrophone + "=" + file.string(), "--state", State()},
            errorToo);
        EXPECT_EQ(r.ExitCode, 141) << errorToo << "\n" << Describe(r);
        if (!errorToo)
            EXPECT_NE(r.Err.find("closed its pipe; the recordings are complete"), std::string::npos)
                << r.Err;
        const StereoAudio back = ReadAudioFile(file, 48000);
        EXPECT_EQ(back.Frames(), 24000u) << errorToo << ": the whole run, finalised";
        EXPECT_FALSE(Leftovers(folder_.Path()));
    }
}

TEST_F(RunEndToEndTest, HostileTargetsAndInputsAreRefusedBeforeAnyIo)
{
    const fs::path fifo = folder_ / "fifo.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(fifo, folder_ / "link.wav");
    fs::create_directory(folder_ / "dir.wav");
    const fs::path keep = folder_ / "keep.wav";
    std::ofstream(keep) << "the user's own";
    WriteWavFile(folder_ / "in.wav", MakeTestSound(48000, 0.1, 1, false));
    {
        SF_INFO info{};
        info.samplerate = 1;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* handle = sf_open((folder_ / "one-hertz.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(handle, nullptr);
        const short sample = 1;
        sf_writef_short(handle, &sample, 1);
        sf_close(handle);
    }
    fs::create_hard_link(folder_ / "in.wav", folder_ / "hard-link.wav");
    Register();
    const std::string s = kSine + "=";
    const std::string feed = kFeed + "=";
    const std::string in = (folder_ / "in.wav").string();
    const std::string keepIt = s + keep.string();
    struct Row
    {
        std::vector<std::string> args;
        int exitCode;
        std::string mentions;
    };
    const std::vector<Row> rows = {
        {{kSinewave, "--record", s + fifo.string()}, 6, "not a regular file"},
        {{kSinewave, "--record", s + (folder_ / "link.wav").string()}, 6, "not a regular file"},
        {{kSinewave, "--record", s + "/dev/null"}, 6, "not a regular file"},
        {{kSinewave, "--record", s + (folder_ / "dir.wav").string()}, 6, "folder"},
        {{kSinewave, "--record", s + folder_.Path().string() + "/"}, 6, "folder"},
        {{kSinewave, "--record", s + (folder_ / "x.mp3").string()}, 6, "unknown extension .mp3"},
        {{kSinewave, "--record", keepIt, "--record", s + (folder_ / "." / "keep.wav").string()},
         6,
         "two --record"},
        {{kBundle, "--play", feed + in, "--record", s + in}, 6, "both played and recorded"},
        {{kBundle, "--play", feed + in, "--record", s + (folder_ / "hard-link.wav").string()},
         6,
         "both played and recorded"},
        {{kBundle, "--play", feed + fifo.string(), "--record", keepIt}, 6, "not a regular file"},
        {{kBundle, "--play", feed + (folder_ / "one-hertz.wav").string(), "--record",
          kMicrophone + "=" + keep.string()},
         6,
         "sample rate 1 Hz"},
        {{kSinewave, "--record", s + (folder_ / "day.aiff").string(), "--seconds", "86400"},
         6,
         "4 GiB"},
        {{kBundle, "--play", feed + "-", "--record", keepIt}, 2, "--seconds is needed"},
    };
    for (const Row& row : rows)
    {
        std::vector<std::string> args = {"run"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        if (row.mentions != "4 GiB" && row.mentions != "--seconds is needed")
            args.insert(args.end(), {"--seconds", "0.1"});
        args.insert(args.end(), {"--clock", "virtual", "--wait", "60", "--state", State()});
        std::string line;
        for (const auto& a : row.args)
            line += a + " ";
        const HostResult r = test::RunHalHost(args);
        EXPECT_EQ(r.ExitCode, row.exitCode) << line << "\n" << Describe(r);
        EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << line << "\n" << r.Err;
        EXPECT_NE(r.Err.find(row.mentions), std::string::npos) << line << "\n" << r.Err;
        EXPECT_EQ(r.Out, "") << line;
    }
    std::ifstream kept(keep);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's own");
    EXPECT_FALSE(Leftovers(folder_.Path()));
}

// The old run wrote all recordings at the end and, when one failed, deleted those it had written,
// the user's earlier file among them. Here the second target turns into a folder during the run,
// so its rename fails; the first recording succeeded and stands.
TEST_F(RunEndToEndTest, OneRecordingsFailureLeavesTheOthersInPlace)
{
    const fs::path keep = folder_ / "keep.wav";
    std::ofstream(keep) << "the user's own";
    const fs::path lost = folder_ / "lost.wav";
    test::HostChild child = test::StartHalHost(
        {"run", kSinewave, "--clock", "real", "--seconds", "1.5", "--record",
         kSine + "=" + keep.string(), "--record", kSine + "=" + lost.string(), "--state", State()});
    ASSERT_GT(child.Pid, 0);
    // Once both recordings are under way, long before their end.
    ASSERT_TRUE(RecordingUnderWay(child.Pid, folder_.Path(), 20000));
    fs::create_directories(lost / "inside");
    const HostResult r = test::WaitHalHost(child);
    EXPECT_EQ(r.ExitCode, 6) << Describe(r);
    EXPECT_NE(r.Err.find("lost.wav"), std::string::npos) << r.Err;
    const FileAudio audio = ReadShorts(keep);
    ASSERT_TRUE(audio.Ok) << "keep.wav is the new, complete recording";
    EXPECT_EQ(audio.Info.frames, 66150);
    EXPECT_TRUE(fs::is_directory(lost / "inside"));
    EXPECT_FALSE(Leftovers(folder_.Path()));
}

// Whatever way the command line names a device (UID or name), the "playing" and "recorded"
// lines name it one way: its name and its UID.
TEST_F(RunEndToEndTest, ADeviceIsNamedOneWayInEveryLine)
{
    Register();
    const fs::path in = folder_ / "in.wav";
    WriteWavFile(in, MakeTestSound(48000, 0.05, 4, false));
    namespace product = quendrel::product;
    auto label = [](const product::DeviceEntry& device)
    { return "\"" + std::string(device.Name) + "\" (" + device.UID + ")"; };
    struct Row
    {
        std::string Play;
        std::string Record;
        std::string Played;    // as the line names it
        std::string Recorded;  // as the line names it
    };
    // Hidden devices go by UID only.
    const Row rows[] = {
        {product::kSpeaker.Name, product::kSpeakerTap.UID, label(product::kSpeaker),
         label(product::kSpeakerTap)},
        {product::kSpeaker.UID, product::kMicrophone.Name, label(product::kSpeaker),
         label(product::kMicrophone)},
    };
    for (const Row& row : rows)
    {
        const fs::path out = folder_ / "out.wav";
        const HostResult r =
            test::RunHalHost({"run", kBundle, "--clock", "virtual", "--wait", "60", "--seconds",
                              "0.1", "--play", row.Play + "=" + in.string(), "--record",
                              row.Record + "=" + out.string(), "--state", State()});
        ASSERT_EQ(r.ExitCode, 0) << Describe(r);
        const std::string text = r.Out + r.Err;
        EXPECT_NE(text.find("playing " + in.string() + " into " + row.Played + "\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("recorded " + row.Recorded + " into " + out.string()),
                  std::string::npos)
            << text;
    }
}

TEST_F(RunEndToEndTest, DashIsStandardInputToPlayAndStandardOutputToRecord)
{
    // Recorded to standard output, a regular file there.
    const fs::path out = folder_ / "stdout.wav";
    test::HostChild child =
        test::StartHalHost({"run", kSinewave, "--clock", "virtual", "--seconds", "0.25", "--record",
                            kSine + "=-", "--state", State()},
                           "/dev/null", out.string());
    HostResult r = test::WaitHalHost(child);
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_NE(r.Err.find("recorded"), std::string::npos) << "the report goes to stderr";
    const FileAudio audio = ReadShorts(out);
    ASSERT_TRUE(audio.Ok);
    EXPECT_EQ(audio.Info.frames, 11025);
    EXPECT_LE(SineError(audio), 1);
    // Standard output that cannot seek (a device here) takes a stream.
    child = test::StartHalHost({"run", kSinewave, "--clock", "virtual", "--seconds", "0.25",
                                "--record", kSine + "=-", "--state", State()},
                               "/dev/null", "/dev/null");
    r = test::WaitHalHost(child);
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);

    // Played from standard input, through the microphone pair, and back exactly.
    Register();
    const StereoAudio sound = MakeTestSound(48000, 0.2, 4, false);
    const fs::path in = folder_ / "in.wav";
    WriteWavFile(in, sound);
    const fs::path mic = folder_ / "mic.wav";
    child = test::StartHalHost({"run",
                                kBundle,
                                "--clock",
                                "virtual",
                                "--wait",
                                "60",
                                "--seconds",
                                "0.5",
                                "--buffer-frames",
                                "256",
                                "--input-safety",
                                "0",
                                "--output-safety",
                                "0",
                                "--play",
                                kFeed + "=-",
                                "--record",
                                kMicrophone + "=" + mic.string(),
                                "--state",
                                State()},
                               in.string());
    r = test::WaitHalHost(child);
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    const StereoAudio back = ReadAudioFile(mic, 48000);
    ASSERT_EQ(back.Frames(), 24000u);
    std::size_t wrong = 0;
    const std::size_t delay = 2 * 256;
    for (std::size_t i = 0; i < back.Samples.size(); ++i)
    {
        const std::size_t source = i - 2 * delay;
        const float want = i >= 2 * delay && source < sound.Samples.size()
                               ? std::clamp(sound.Samples[source], -1.0f, 1.0f)
                               : 0.0f;
        wrong += back.Samples[i] != want;
    }
    EXPECT_EQ(wrong, 0u);

    // Through a pipe, which cannot seek: the same recording.
    const fs::path piped = folder_ / "piped.wav";
    const std::string command = "cat '" + in.string() + "' | '" HAL_HOST_PATH "' run '" + kBundle +
                                "' --clock virtual --wait 60 --seconds 0.5 --buffer-frames 256 "
                                "--input-safety 0 --output-safety 0 --play " +
                                kFeed + "=- --record " + kMicrophone + "='" + piped.string() +
                                "' --state '" + State() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const StereoAudio again = ReadAudioFile(piped, 48000);
    EXPECT_EQ(again.Samples, back.Samples);
}

// Every sample of a sound file as float, through libsndfile; empty when it cannot be read.
std::vector<float> FloatSamples(const fs::path& file, SF_INFO& info)
{
    info = SF_INFO{};
    SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
    if (handle == nullptr)
        return {};
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    samples.resize(static_cast<std::size_t>(
        sf_read_float(handle, samples.data(), static_cast<sf_count_t>(samples.size()))));
    sf_close(handle);
    return samples;
}

// "--record DEVICE=-" into a pipe: a WAV stream with the header sox writes to a pipe (the open
// data size 0x7FFFF000, the format chunk sox writes for the samples, a fact chunk for float),
// every frame after it, in the device's own sample type; libsndfile reads it, and sox reads it
// from the pipe without being told its type, without a warning, to the same samples.
TEST_F(RunEndToEndTest, ARecordingToAPipeIsAWavStreamThatSoxReads)
{
    Register();
    const fs::path sound = folder_ / "sine.wav";
    {
        StereoAudio audio{48000, {}};
        for (int i = 0; i < 12000; ++i)
        {
            const float v = 0.5f * static_cast<float>(std::sin(i * 2 * M_PI * 440 / 48000));
            audio.Samples.insert(audio.Samples.end(), {v, -v});
        }
        WriteWavFile(sound, audio);
    }
    struct Row
    {
        std::string Bundle;
        std::string Device;
        std::string Play;    // what plays into the loop first, if anything
        std::size_t Frames;  // 0.25 s at the device's rate
        std::uint16_t Bits;
        std::uint16_t FormatTag;  // 1 PCM, 3 IEEE float
        std::uint32_t RiffSize;
        double Tolerance;  // FLAC holds float as 24 bits
    };
    const Row rows[] = {
        {kSinewave, kSine, "", 11025, 16, 1, 0x7FFFF000 + 36, 0.0},
        {kBundle, kMicrophone, " --play '" + kFeed + "=" + sound.string() + "'", 12000, 32, 3,
         0x7FFFF000 + 50, 1.0 / (1 << 22)},
    };
    for (const Row& row : rows)
    {
        const fs::path piped = folder_ / "piped.wav";
        const fs::path flac = folder_ / "piped.flac";
        const fs::path soxSaid = folder_ / "sox.txt";
        const std::string host = "'" HAL_HOST_PATH "' run '" + row.Bundle +
                                 "' --clock virtual --wait 60 --seconds 0.25 --record '" +
                                 row.Device + "=-'" + row.Play + " --state '" + State() +
                                 "' 2>/dev/null";
        const std::string copy = host + " | cat >'" + piped.string() + "'";
        ASSERT_EQ(std::system(copy.c_str()), 0) << copy;
        const std::string toSox = "bash -o pipefail -c \"" + host + " | '" SOX_PATH "' - '" +
                                  flac.string() + "' 2>'" + soxSaid.string() + "'\"";
        ASSERT_EQ(std::system(toSox.c_str()), 0) << toSox;
        std::ifstream in(piped, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        const auto h = quendrel::test::ParseWavHeader(bytes);
        ASSERT_TRUE(h.Ok) << row.Device;
        EXPECT_EQ(h.RiffSize, row.RiffSize) << row.Device;
        EXPECT_EQ(h.DataSize, 0x7FFFF000u) << row.Device;
        EXPECT_EQ(h.RiffSize + 8 - h.DataSize, h.DataOffset) << row.Device;
        EXPECT_EQ(h.FormatTag, row.FormatTag) << row.Device;
        EXPECT_EQ(h.Channels, 2) << row.Device;
        EXPECT_EQ(h.Bits, row.Bits) << row.Device;
        EXPECT_EQ(bytes.find("fact") != std::string::npos, row.FormatTag == 3) << row.Device;
        EXPECT_EQ(bytes.size() - h.DataOffset, row.Frames * 2 * row.Bits / 8) << row.Device;
        // libsndfile reads it to the end of the file.
        SF_INFO info{};
        const std::vector<float> recorded = FloatSamples(piped, info);
        EXPECT_EQ(info.frames, static_cast<sf_count_t>(row.Frames)) << row.Device;
        if (row.Bits == 16)
            EXPECT_LE(SineError(ReadShorts(piped)), 1);
        else
            EXPECT_GT(*std::max_element(recorded.begin(), recorded.end()), 0.4f)
                << "the sound came back through the loop";
        // sox took it silently, and its FLAC holds the same samples.
        std::ifstream said(soxSaid);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(said), {}), "") << row.Device;
        SF_INFO flacInfo{};
        const std::vector<float> decoded = FloatSamples(flac, flacInfo);
        ASSERT_EQ(decoded.size(), recorded.size()) << row.Device;
        EXPECT_EQ(flacInfo.samplerate, info.samplerate) << row.Device;
        std::size_t off = 0;
        for (std::size_t i = 0; i < decoded.size(); ++i)
            off += std::fabs(decoded[i] - recorded[i]) > row.Tolerance;
        EXPECT_EQ(off, 0u) << row.Device << ": samples sox read otherwise";
    }
}

// A host stopped for a while (SIGSTOP, as a machine too busy to run it would) wakes up late and
// skips cycles: the run warns with where the gaps are, the file keeps its timeline (silence
// there, the full length), and --fail-on-gaps makes it an error.
TEST_F(RunEndToEndTest, GapsAreReportedWhereTheyAreInTheFile)
{
    struct Row
    {
        bool failOnGaps;
        int exitCode;
    };
    for (const Row row : {Row{false, 0}, Row{true, 1}})
    {
        const fs::path file = folder_ / (row.failOnGaps ? "fail.wav" : "warn.wav");
        std::vector<std::string> args = {
            "run",       kSinewave, "--clock",  "real",
            "--seconds", "1.5",     "--record", kSine + "=" + file.string(),
            "--json",    "--state", State()};
        if (row.failOnGaps)
            args.push_back("--fail-on-gaps");
        test::HostChild child = test::StartHalHost(args);
        ASSERT_GT(child.Pid, 0);
        // Stopped once audio is on its way to disk; the stop's length is the gap made.
        ASSERT_TRUE(RecordingUnderWay(child.Pid, folder_.Path(), 20000));
        // The session's process, where the IO runs.
        const int session = test::SessionPid(child.Pid);
        ASSERT_GT(session, 0);
        kill(session, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(session, SIGCONT);
        const HostResult r = test::WaitHalHost(child);
        EXPECT_EQ(r.ExitCode, row.exitCode) << Describe(r);
        EXPECT_TRUE(r.Err.find("gap in " + file.string()) != std::string::npos ||
                    r.Err.find("gaps in " + file.string()) != std::string::npos)
            << r.Err;
        const auto json = nlohmann::json::parse(r.Out, nullptr, false);
        ASSERT_FALSE(json.is_discarded()) << r.Out;
        const auto& gaps = json["recorded"][0]["gaps"];
        ASSERT_GE(gaps.size(), 1u) << r.Out;
        const FileAudio audio = ReadShorts(file);
        ASSERT_TRUE(audio.Ok);
        EXPECT_EQ(audio.Info.frames, 66150) << "the timeline is kept";
        std::size_t lostFrames = 0, loud = 0;
        for (const auto& gap : gaps)
        {
            const std::int64_t begin = gap["begin"], end = gap["end"];
            EXPECT_LT(begin, end);
            EXPECT_LE(end, 66150);
            lostFrames += static_cast<std::size_t>(end - begin);
            for (std::int64_t i = begin; i < end; ++i)
                loud += audio.Samples[static_cast<std::size_t>(i) * 2] != 0;
        }
        EXPECT_GE(lostFrames, 44100u / 10) << "a stop of 300 ms loses more than 100 ms";
        EXPECT_EQ(loud, 0u) << "silence where the cycles were lost";
    }
}

TEST_F(RunEndToEndTest, TheDemoReportsAsOneJsonObject)
{
    const fs::path out = folder_ / "demo";
    const HostResult r =
        test::RunHalHost({"demo", "--clock", "virtual", "--json", "--out", out.string()});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    const auto json = nlohmann::json::parse(r.Out, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << r.Out;
    EXPECT_EQ(json["passed"], true);
    ASSERT_EQ(json["pairs"].size(), 2u) << r.Out;
    for (const auto& pair : json["pairs"])
    {
        EXPECT_EQ(pair["bit_exact"], true) << pair;
        EXPECT_EQ(pair["predicted_delay"], 1024) << pair;
        EXPECT_EQ(pair["first_sound"], 1024) << pair;
        EXPECT_EQ(pair["rate"], 48000.0) << pair;
        EXPECT_EQ(pair["gaps"].size(), 0u) << pair;
        EXPECT_TRUE(fs::exists(pair["recorded"].get<std::string>())) << pair;
    }
    EXPECT_TRUE(json["pairs"][1].contains("gain"));
}

TEST_F(RunEndToEndTest, AnInterruptedDemoRemovesItsScratchState)
{
    const fs::path tmp = folder_ / "tmp";
    fs::create_directory(tmp);
    const char* before = std::getenv("TMPDIR");
    const std::string saved = before ? before : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    test::HostChild child = test::StartHalHost(
        {"demo", "--clock", "real", "--seconds", "30", "--out", (folder_ / "demo").string()});
    if (saved.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", saved.c_str(), 1);
    ASSERT_GT(child.Pid, 0);
    // Until its IO runs (step 5 printed).
    bool playing = false;
    for (int i = 0; i < 3000 && !playing; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream out(child.OutName);
        playing = std::string(std::istreambuf_iterator<char>(out), {}).find("5. playing") !=
                  std::string::npos;
    }
    ASSERT_TRUE(playing);
    EXPECT_FALSE(fs::is_empty(tmp)) << "the scratch state folder is there while it runs";
    kill(child.Pid, SIGINT);
    const HostResult r = test::WaitHalHost(child);
    EXPECT_EQ(r.ExitCode, 130) << Describe(r);
    EXPECT_NE(r.Err.find("interrupted by SIGINT"), std::string::npos) << r.Err;
    EXPECT_TRUE(fs::is_empty(tmp));
}

}  // namespace
}  // namespace halhost
