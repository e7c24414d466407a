// hal-host reports success only for what happened, and a failure with its actual reason: a
// 'qdlp' path counts as registered only when it is one of the stored paths, and one the plug-in
// can never take is refused at once saying why; a run that could not hear back what it plays is
// refused before any IO; an answer that did not reach standard output is a failure.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "HostProcess.hpp"
#include "audio/AudioFile.hpp"
#include "product/ProductTable.hpp"
#include "support/TempFolder.hpp"

namespace halhost
{
namespace
{

namespace fs = std::filesystem;
using test::HostResult;
using test::RunHalHost;

const std::string kBundle = QUENDREL_BUNDLE_DIR;
const std::string kCompanion = std::string(QUENDREL_EXAMPLES_DIR) + "/Quendrel Companion.app";
const std::string kFeed = quendrel::product::kMicrophoneFeed.UID;
const std::string kMicrophone = quendrel::product::kMicrophone.UID;

std::string Describe(const HostResult& r)
{
    return "exit " + std::to_string(r.ExitCode) + "\nstdout:\n" + r.Out + "stderr:\n" + r.Err;
}

bool Leftovers(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".hh-", 0) == 0)
            return true;
    return false;
}

class HonestOutcomeTest : public testing::Test
{
protected:
    std::string State() const { return (folder_ / "state").string(); }
    void Register()
    {
        const HostResult r = RunHalHost(
            {"set", kBundle, "1", "qdlp", kCompanion, "--state", State(), "--wait", "60"});
        ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    }
    quendrel::test::TempFolder folder_;
};

// Parts of the stored path, the empty string, and paths the plug-in's rule or its probe turns
// away: each refused, saying which rule it breaks, and the stored list stays as it was.
TEST_F(HonestOutcomeTest, AnAppPathThePlugInCannotTakeIsRefusedWithItsReason)
{
    Register();
    const std::string noPlist = (folder_ / "NoPlist.app").string();
    fs::create_directories(noPlist);
    const std::string file = folder_.WriteFile("File.app", "not a bundle");
    const std::string other = folder_.MakeBundle(
        "Other.app", quendrel::test::XmlPlist(
                         "<key>CFBundleIdentifier</key><string>com.example.other</string>"));
    struct Row
    {
        std::string path;
        std::string reason;
    };
    const std::vector<Row> rows = {
        {"", "it is empty"},
        {kCompanion.substr(0, kCompanion.size() - 1), "does not end in .app"},
        {"Quendrel Companion.app", "not an absolute path"},
        {"/Quendrel Companion.app", "does not exist"},
        {kCompanion + "/", "ends in a slash"},
        {kCompanion + "\n" + kCompanion, "newline"},
        {noPlist, "no Contents/Info.plist"},
        {file, "not a folder"},
        {other, "not one of the companion's"},
    };
    for (const Row& row : rows)
    {
        for (const char* how : {"set", "run"})
        {
            const std::vector<std::string> args =
                std::string(how) == "set"
                    ? std::vector<std::string>{"set", kBundle, "1", "qdlp", row.path}
                    : std::vector<std::string>{"run", kBundle, "--register", row.path};
            std::vector<std::string> all = args;
            all.insert(all.end(), {"--state", State(), "--wait", "2"});
            const HostResult r = RunHalHost(all);
            EXPECT_EQ(r.ExitCode, 5) << how << " " << row.path << "\n" << Describe(r);
            EXPECT_NE(r.Err.find("can never take"), std::string::npos) << how << "\n" << r.Err;
            EXPECT_NE(r.Err.find(row.reason), std::string::npos) << how << "\n" << r.Err;
            EXPECT_EQ(r.Err.find("longer --wait"), std::string::npos) << how << "\n" << r.Err;
            EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << how << "\n" << r.Err;
            EXPECT_EQ(r.Out, "") << how << " " << row.path;
        }
    }
    const HostResult get = RunHalHost({"get", kBundle, "1", "qdlp", "--state", State()});
    EXPECT_EQ(get.Out, kCompanion + "\n") << Describe(get);
    // The stored path itself: registered already, so a success.
    const HostResult again =
        RunHalHost({"set", kBundle, "1", "qdlp", kCompanion, "--state", State(), "--wait", "2"});
    EXPECT_EQ(again.ExitCode, 0) << Describe(again);
}

// Nothing stored yet: the empty string is not "already there".
TEST_F(HonestOutcomeTest, TheEmptyPathIsNotRegisteredOnEmptyState)
{
    const HostResult r =
        RunHalHost({"set", kBundle, "1", "qdlp", "", "--state", State(), "--wait", "2"});
    EXPECT_EQ(r.ExitCode, 5) << Describe(r);
    EXPECT_NE(r.Err.find("it is empty"), std::string::npos) << r.Err;
}

// A frame played into the Feed must still be in the plug-in's ring when the Microphone's cycle
// reads it: 3 x buffer + both offsets at most the frames it keeps. At the limit every frame
// comes back; one frame beyond it the run is refused before IO instead of recording silence.
// A run that plays nothing back has nothing to lose.
TEST_F(HonestOutcomeTest, SafetyOffsetsBeyondTheRingAreRefusedBeforeIo)
{
    Register();
    const fs::path sound = folder_ / "dc.wav";
    WriteWavFile(sound, StereoAudio{48000, std::vector<float>(2 * 4800, 0.5f)});
    const fs::path mic = folder_ / "mic.wav";
    struct Row
    {
        const char* input;
        const char* output;
        bool play;
        int exitCode;
    };
    const Row rows[] = {
        {"0", "47616", true, 0},       // 3 x 512 + 47616 = 49152, all the ring keeps
        {"47616", "0", true, 0},       //
        {"0", "47617", true, 2},       // one frame beyond
        {"47617", "0", true, 2},       //
        {"20000", "27617", true, 2},   //
        {"60000", "60000", false, 0},  // recording alone
    };
    for (const Row& row : rows)
    {
        std::vector<std::string> args = {"run",
                                         kBundle,
                                         "--clock",
                                         "virtual",
                                         "--wait",
                                         "60",
                                         "--buffer-frames",
                                         "512",
                                         "--input-safety",
                                         row.input,
                                         "--output-safety",
                                         row.output,
                                         "--record",
                                         kMicrophone + "=" + mic.string(),
                                         "--state",
                                         State()};
        if (row.play)
            args.insert(args.end(), {"--play", kFeed + "=" + sound.string()});
        else
            args.insert(args.end(), {"--seconds", "0.1"});
        fs::remove(mic);
        const std::string what = std::string(row.input) + " / " + row.output;
        const HostResult r = RunHalHost(args);
        ASSERT_EQ(r.ExitCode, row.exitCode) << what << "\n" << Describe(r);
        if (row.exitCode != 0)
        {
            EXPECT_NE(r.Err.find("keeps the last 49152 frames"), std::string::npos) << r.Err;
            EXPECT_FALSE(fs::exists(mic)) << what;
            EXPECT_FALSE(Leftovers(folder_.Path())) << what;
            continue;
        }
        if (!row.play)
            continue;
        const StereoAudio back = ReadAudioFile(mic, 48000);
        std::size_t heard = 0;
        for (float sample : back.Samples)
            heard += sample == 0.5f;
        EXPECT_EQ(heard, 2u * 4800) << what << ": every frame played comes back";
    }
}

// The answer did not reach its reader: a failure, said on standard error.
TEST_F(HonestOutcomeTest, OutputToAFullDeviceIsAFailure)
{
    Register();
    const std::string rec = kMicrophone + "=" + (folder_ / "r.wav").string();
    const std::vector<std::vector<std::string>> rows = {
        {"info", kBundle},
        {"get", kBundle, "1", "qdlp"},
        {"set", kBundle, kMicrophone, "volume", "0.5"},
        {"run", kBundle, "--clock", "virtual", "--seconds", "0.1", "--record", rec, "--json"},
    };
    for (const auto& row : rows)
    {
        std::vector<std::string> args = row;
        args.insert(args.end(), {"--state", State(), "--wait", "60"});
        // Through a shell: /dev/full reads as endless zeros, so it cannot be collected as output.
        const fs::path err = folder_ / "err.txt";
        std::string command = "'" HAL_HOST_PATH "'";
        for (const std::string& a : args)
            command += " '" + a + "'";
        command += " </dev/null >/dev/full 2>'" + err.string() + "'";
        const int status = std::system(command.c_str());
        HostResult r;
        r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream in(err);
        r.Err.assign(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(r.ExitCode, 1) << row[0] << "\n" << Describe(r);
        EXPECT_NE(r.Err.find("standard output could not be written"), std::string::npos)
            << row[0] << "\n"
            << r.Err;
    }
}

// A sound cut short is told, naming the file and the frames; every name in a message or a
// report line shows its control characters escaped, none raw.
TEST_F(HonestOutcomeTest, ACutSoundIsToldAndNamesAreEscaped)
{
    Register();
    const fs::path cut = folder_ / "cut\x1b[2J.wav";
    WriteWavFile(cut, StereoAudio{48000, std::vector<float>(2 * 9600, 0.5f)});
    fs::resize_file(cut, fs::file_size(cut) / 2);
    const fs::path rec = folder_ / "rec\a.wav";
    const HostResult r = RunHalHost({"run", kBundle, "--clock", "virtual", "--wait", "60", "--play",
                                     kFeed + "=" + cut.string(), "--record",
                                     kMicrophone + "=" + rec.string(), "--state", State()});
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_NE(r.Err.find("cut\\x1B[2J.wav holds only "), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find(" of the 9600 frames its header claims"), std::string::npos) << r.Err;
    EXPECT_NE(r.Out.find("rec\\x07.wav"), std::string::npos) << r.Out;
    for (const std::string* text : {&r.Out, &r.Err})
        for (const char c : *text)
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n')
                << "a raw control character in:\n"
                << *text;
}

// A real full disk (a small tmpfs, where this may mount one): the recording on it stops and is
// said to, the other is complete, and nothing is left on the full one.
TEST_F(HonestOutcomeTest, AFullDiskStopsThatRecordingAndKeepsTheOther)
{
    const fs::path small = folder_ / "small";
    fs::create_directory(small);
    if (geteuid() != 0 || mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here; the in-process case covers the behaviour";
    struct Unmount
    {
        fs::path Path;
        ~Unmount() { umount2(Path.c_str(), MNT_DETACH); }
    } unmount{small};
    Register();
    const fs::path full = small / "full.wav";
    const fs::path kept = folder_ / "kept.wav";
    const HostResult r =
        RunHalHost({"run", kBundle, "--clock", "virtual", "--wait", "60", "--seconds", "1",
                    "--record", kMicrophone + "=" + full.string(), "--record",
                    kMicrophone + "=" + kept.string(), "--state", State()});
    EXPECT_EQ(r.ExitCode, 6) << Describe(r);
    EXPECT_NE(r.Err.find("No space left on device; this recording stops here, the others go on"),
              std::string::npos)
        << r.Err;
    EXPECT_EQ(ReadAudioFile(kept, 48000).Frames(), 48000u);
    EXPECT_TRUE(fs::is_empty(small)) << "its temporary file is gone";
}

}  // namespace
}  // namespace halhost
