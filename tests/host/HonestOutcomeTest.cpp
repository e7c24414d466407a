// hal-host reports success only for what happened, and a failure with its actual reason: a
// 'qdlp' path counts as registered only when it is one of the stored paths, and one the plug-in
// drops is reported with the plug-in's answer (no notification, its list); a run whose reads
// come too late for the plug-in's ring is warned about; an answer that did not reach standard
// output is a failure.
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

#include "audio/AudioFile.hpp"
#include "product/ProductTable.hpp"
#include "product/QuendrelPlugin.hpp"
#include "session/Session.hpp"
#include "support/HostErrorOf.hpp"
#include "support/HostProcess.hpp"
#include "support/TempFolder.hpp"
#include "support/TestBundles.hpp"
#include "tasks/PropertyOps.hpp"

namespace halhost
{
namespace
{

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Describe;
using test::HostResult;
using test::RunHalHost;

const std::string kBundle = test::QuendrelBundle();
const std::string kCompanion = test::CompanionApp();
const std::string kFeed = quendrel::product::kMicrophoneFeed.UID;
const std::string kMicrophone = quendrel::product::kMicrophone.UID;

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

// Parts of the stored path, the empty string, and paths the plug-in turns away: hal-host writes
// each, the plug-in sends no notification and its list stays as it was, and the message says
// so before what the host sees of the path. A refusal has no notification to wait for, so each
// wait is short; the plug-in probes registrations oldest first, so a copy of the companion
// taken after them all shows that it had looked at every one and stored none.
TEST_F(HonestOutcomeTest, AnAppPathThePlugInDropsIsReportedAsItsAnswer)
{
    Register();
    const std::string noPlist = (folder_ / "NoPlist.app").string();
    fs::create_directories(noPlist);
    const std::string file = folder_.WriteFile("File.app", "not a bundle");
    const std::string other = folder_.MakeBundle(
        "Other.app", quendrel::test::XmlPlist(
                         "<key>CFBundleIdentifier</key><string>com.example.other</string>"));
    // set and run as a user types them: the plug-in's answer on standard error, in one line.
    for (const std::string command : {"set", "run"})
    {
        std::vector<std::string> args = {command, kBundle};
        if (command == "set")
            args.insert(args.end(), {"1", "qdlp", other});
        else
            args.insert(args.end(), {"--register", other});
        args.insert(args.end(), {"--state", State(), "--wait", "0.5"});
        const HostResult r = RunHalHost(args);
        EXPECT_EQ(r.ExitCode, 5) << command << "\n" << Describe(r);
        EXPECT_NE(r.Err.find("the plug-in did not take"), std::string::npos) << r.Err;
        EXPECT_NE(r.Err.find("it sent no notification of 'qdlp'"), std::string::npos) << r.Err;
        EXPECT_NE(r.Err.find("its list holds 1 path, not this one"), std::string::npos) << r.Err;
        EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
        EXPECT_EQ(r.Out, "") << command;
    }

    struct Row
    {
        std::string path;
        std::string hint;  // what the host adds of the path; empty: nothing
    };
    const std::vector<Row> rows = {
        {"", "(it is empty)"},
        {kCompanion.substr(0, kCompanion.size() - 1), "(it does not exist)"},
        {"Quendrel Companion.app", "(it is not an absolute path)"},
        {kCompanion + "/", ""},
        {kCompanion + "\n" + kCompanion, "(it does not exist)"},
        {noPlist, "(it has no Contents/Info.plist)"},
        {file, "(it is not a folder"},
        {other, ""},
    };
    auto session = Session::Open(kBundle, State());
    for (const Row& row : rows)
    {
        const std::string said =
            test::HostErrorOf(ExitCode::Value, [&] { RequireAppPath(*session, row.path, 200ms); });
        EXPECT_NE(said.find("the plug-in did not take"), std::string::npos) << row.path;
        EXPECT_NE(said.find("it sent no notification of 'qdlp'"), std::string::npos) << said;
        EXPECT_NE(said.find("its list holds 1 path, not this one"), std::string::npos) << said;
        if (!row.hint.empty())
            EXPECT_NE(said.find(row.hint), std::string::npos) << said;
        else
            EXPECT_EQ(said.find("this one ("), std::string::npos) << said;
        EXPECT_EQ(said.find('\n'), std::string::npos) << said;
    }
    const std::string copy = test::CopyOfCompanion(folder_.Path(), "Copy");
    RequireAppPath(*session, copy, 60s);
    PropertyTarget paths;
    paths.Object = "1";
    paths.Selector = "qdlp";
    EXPECT_EQ(ReadProperty(*session, ResolveProperty(*session, paths, 60s)),
              copy + "\n" + kCompanion);
    // The stored path itself: registered already, so a success.
    RequireAppPath(*session, kCompanion, 200ms);
    Session::CloseAll();
}

// Nothing stored yet: the empty string is not "already there".
TEST_F(HonestOutcomeTest, TheEmptyPathIsNotRegisteredOnEmptyState)
{
    const HostResult r =
        RunHalHost({"set", kBundle, "1", "qdlp", "", "--state", State(), "--wait", "0.5"});
    EXPECT_EQ(r.ExitCode, 5) << Describe(r);
    EXPECT_NE(r.Err.find("it sent no notification of 'qdlp'"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("its list holds 0 paths"), std::string::npos) << r.Err;
}

// The host schedules cycles with the offsets it is given; the plug-in keeps the last 49152
// frames of a pair. At that limit every frame played into the Feed comes back; beyond it the
// host runs as asked, warns before IO that the reads come too late, and the recording holds
// what the plug-in delivered: not the sound. A run that plays nothing back gets no warning.
TEST_F(HonestOutcomeTest, SafetyOffsetsBeyondTheRingAreWarnedAndTheRecordingIsThePlugInsAnswer)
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
        bool fits;
    };
    const Row rows[] = {
        {"0", "47616", true, true},       // 3 x 512 + 47616 = 49152, all the ring keeps
        {"47616", "0", true, true},       //
        {"0", "47617", true, false},      // one frame beyond
        {"47617", "0", true, false},      //
        {"20000", "27617", true, false},  //
        {"60000", "60000", false, true},  // recording alone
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
        ASSERT_EQ(r.ExitCode, 0) << what << "\n" << Describe(r);
        EXPECT_EQ(r.Err.find("the plug-in keeps the last 49152 frames") != std::string::npos,
                  !row.fits)
            << what << "\n"
            << r.Err;
        EXPECT_FALSE(Leftovers(folder_.Path())) << what;
        if (!row.play)
            continue;
        const StereoAudio back = ReadAudioFile(mic, 48000);
        std::size_t heard = 0;
        for (float sample : back.Samples)
            heard += sample == 0.5f;
        if (row.fits)
            EXPECT_EQ(heard, 2u * 4800) << what << ": every frame played comes back";
        else
            EXPECT_LT(heard, 2u * 4800) << what << ": the plug-in no longer holds them all";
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
        std::string command = "'" + test::HalHostPath() + "'";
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
