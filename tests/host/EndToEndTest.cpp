// hal-host as a user runs it, against the built bundle, in virtual time unless a test says
// otherwise: the presence flow and persistence of registered paths, loopback exactness with
// the delay the cycle model predicts, `info --json`, the command-line errors, a real-time run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include "HostProcess.hpp"
#include "audio/AudioFile.hpp"
#include "audio/LoopbackCheck.hpp"
#include "audio/TestSound.hpp"
#include "io/CycleTiming.hpp"
#include "product/QuendrelPlugin.hpp"
#include "props/FourCC.hpp"
#include "support/TempFolder.hpp"

namespace halhost
{
namespace
{

using quendrel::test::TempFolder;

namespace fs = std::filesystem;
using test::HostResult;
using test::RunHalHost;

const std::string kBundle = QUENDREL_BUNDLE_DIR;
const std::string kCompanion = std::string(QUENDREL_EXAMPLES_DIR) + "/Quendrel Companion.app";
const std::string kMicrophone = product::kMicrophone.UID;
const std::string kFeed = product::kMicrophoneFeed.UID;
const std::string kSpeaker = product::kSpeaker.UID;
const std::string kTap = product::kSpeakerTap.UID;
const std::string kAppPathProperty = FourCCText(product::kAppPathProperty);
// The storage file hal-host keeps for the plug-in in a state folder.
const std::string kStorageFile = std::string(product::kPluginBundleID) + ".plist";

std::string Describe(const HostResult& r)
{
    return "exit " + std::to_string(r.ExitCode) + "\nstdout:\n" + r.Out + "stderr:\n" + r.Err;
}

std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Commands that need the devices get a generous --wait: the plug-in publishes them from its
// watcher thread, and a loaded machine can take longer than the default two seconds.
class EndToEndTest : public testing::Test
{
protected:
    // A state folder in which the companion is registered (so the devices are published).
    void Register()
    {
        const HostResult r = RunHalHost({"set", kBundle, "1", kAppPathProperty, kCompanion,
                                         "--state", State(), "--wait", "60"});
        ASSERT_EQ(r.ExitCode, 0) << Describe(r);
        ASSERT_EQ(r.Out, kCompanion + "\n") << Describe(r);
    }
    std::string State() const { return (folder_ / "state").string(); }
    nlohmann::json Info(const std::string& wait)
    {
        const HostResult r =
            RunHalHost({"info", kBundle, "--json", "--state", State(), "--wait", wait});
        EXPECT_EQ(r.ExitCode, 0) << Describe(r);
        return nlohmann::json::parse(r.Out, nullptr, false);
    }

    // A bundle named `name` with the given Info.plist text whose executable links to
    // `executableTarget` (none when empty).
    std::string MakeBundle(const std::string& name,
                           const std::string& plist,
                           const std::string& executableTarget) const
    {
        const fs::path bundle = folder_ / "bundles" / name;
        fs::create_directories(bundle / "Contents" / "MacOS");
        std::ofstream(bundle / "Contents" / "Info.plist") << plist;
        if (!executableTarget.empty())
            fs::create_symlink(executableTarget, bundle / "Contents" / "MacOS" / "Exec");
        return bundle.string();
    }
    // An Info.plist whose one factory is `symbol` (of the AudioServerPlugIn type when
    // `withTypes`).
    static std::string BundlePlist(const std::string& symbol, bool withTypes)
    {
        const std::string factory = "11111111-2222-3333-4444-555555555555";
        std::string text =
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
            "<key>CFBundleIdentifier</key><string>com.example.broken</string>"
            "<key>CFBundleExecutable</key><string>Exec</string>"
            "<key>CFPlugInFactories</key><dict><key>" +
            factory + "</key><string>" + symbol + "</string></dict>";
        if (withTypes)
            text +=
                "<key>CFPlugInTypes</key><dict><key>443ABAB8-E7B3-491A-B985-BEB9187030DB"
                "</key><array><string>" +
                factory + "</string></array></dict>";
        return text + "</dict></plist>";
    }

    TempFolder folder_;
};

// What a state folder holds, file by file (the lock file's pid aside).
std::map<std::string, std::string> FolderContents(const fs::path& folder)
{
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != "hal-host.lock")
            contents[entry.path().filename().string()] = ReadFile(entry.path());
    return contents;
}

TEST_F(EndToEndTest, DevicesAreWithdrawnThenComeBackAndTheRegistrationPersists)
{
    // No companion in the applications folder: withdrawn at load.
    const nlohmann::json before = Info("0");
    ASSERT_FALSE(before.is_discarded());
    EXPECT_TRUE(before["devices"].empty());
    EXPECT_EQ(before["plugin"]["custom"][0]["value"], "");

    // Registered in one process: the devices come back there (the run needs them).
    const std::string tap = (folder_ / "tap.wav").string();
    const HostResult run = RunHalHost({"run", kBundle, "--wait", "60", "--register", kCompanion,
                                       "--record", kTap + "=" + tap, "--seconds", "0.05", "--clock",
                                       "virtual", "--state", State()});
    ASSERT_EQ(run.ExitCode, 0) << Describe(run);
    EXPECT_TRUE(fs::exists(tap));

    // A second process with the same state folder: the path is still registered and the
    // devices are published again.
    const HostResult get = RunHalHost({"get", kBundle, "1", kAppPathProperty, "--state", State()});
    ASSERT_EQ(get.ExitCode, 0) << Describe(get);
    EXPECT_EQ(get.Out, kCompanion + "\n");
    EXPECT_NE(ReadFile(folder_ / "state" / kStorageFile).find(kCompanion), std::string::npos);
    const nlohmann::json after = Info("60");
    EXPECT_EQ(after["devices"].size(), 4u) << after.dump(1);
}

TEST_F(EndToEndTest, LoopbacksAreExactWithTheDelayTheCycleModelPredicts)
{
    Register();
    const fs::path in = folder_ / "in.wav";
    const StereoAudio sound = MakeTestSound(48000, 0.5, 3, true);
    WriteWavFile(in, sound);
    const fs::path mic = folder_ / "mic.wav";
    const fs::path tap = folder_ / "tap.wav";
    // One cycle record for every device of the run; the delay of a pair follows from it.
    const CycleGeometry geometry{256, 32, 64};
    const std::int64_t delay = LoopbackDelay(geometry, geometry);
    const HostResult r = RunHalHost({"run",
                                     kBundle,
                                     "--wait",
                                     "60",
                                     "--clock",
                                     "virtual",
                                     "--buffer-frames",
                                     std::to_string(geometry.BufferFrames),
                                     "--input-safety",
                                     std::to_string(geometry.InputOffset()),
                                     "--output-safety",
                                     std::to_string(geometry.OutputOffset()),
                                     "--play",
                                     kFeed + "=" + in.string(),
                                     "--record",
                                     kMicrophone + "=" + mic.string(),
                                     "--play",
                                     kSpeaker + "=" + in.string(),
                                     "--record",
                                     kTap + "=" + tap.string(),
                                     "--set",
                                     kSpeaker + ":lcsv=0.5",
                                     "--state",
                                     State()});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(r.Out, match, std::regex("'lcsv' of object \\d+ = ([0-9.]+)")))
        << r.Out;
    const float gain = std::stof(match[1].str());
    EXPECT_NEAR(gain, 0.50174f, 1e-5f);  // quantised by the kit

    const StereoAudio micAudio = ReadAudioFile(mic, 48000);
    const StereoAudio tapAudio = ReadAudioFile(tap, 48000);
    // The microphone's own volume stage (at 1.0) clamps too.
    const LoopbackResult micResult = CheckLoopback(sound, micAudio, 1.0f);
    const LoopbackResult tapResult = CheckLoopback(sound, tapAudio, gain);
    for (const LoopbackResult& result : {micResult, tapResult})
    {
        EXPECT_TRUE(result.Found);
        EXPECT_EQ(result.Delay, delay);
        EXPECT_EQ(result.Mismatches, 0u) << "first at frame " << result.FirstMismatch;
        EXPECT_TRUE(result.Exact);
    }
    const std::size_t clamped =
        std::count_if(sound.Samples.begin(), sound.Samples.end(),
                      [&](float played) { return ApplyKitGain(played, gain) != played * gain; });
    EXPECT_GT(clamped, 0u) << "the sound should reach beyond full scale after the gain";
}

TEST_F(EndToEndTest, InfoJsonDescribesThePlugInAndItsFourDevices)
{
    Register();
    const nlohmann::json info = Info("60");
    ASSERT_FALSE(info.is_discarded());
    EXPECT_EQ(info["bundle"]["identifier"], product::kPluginBundleID);
    EXPECT_EQ(info["plugin"]["manufacturer"], product::kManufacturer);
    EXPECT_EQ(info["plugin"]["custom"][0]["selector"], kAppPathProperty);
    EXPECT_EQ(info["plugin"]["custom"][0]["value"], kCompanion);
    ASSERT_EQ(info["devices"].size(), product::kDevices.size());
    for (std::size_t i = 0; i < product::kDevices.size(); ++i)
    {
        // The devices in the product table's order, each as its row says.
        const product::DeviceEntry& row = product::kDevices[i];
        const std::string direction =
            row.Direction == product::DeviceDirection::Input ? "input" : "output";
        const nlohmann::json& d = info["devices"][i];
        EXPECT_EQ(d["uid"], row.UID);
        EXPECT_EQ(d["name"], row.Name);
        EXPECT_EQ(d["direction"], direction);
        EXPECT_EQ(d["hidden"], !row.UserFacing);
        EXPECT_EQ(d["running"], false);
        EXPECT_EQ(d["sample_rate"], double(product::kSampleRate));
        EXPECT_EQ(d["zero_time_stamp_period"], 16384);
        EXPECT_EQ(d["clock_domain_code"], FourCCText(product::kClockDomain));
        EXPECT_EQ(d["model_uid"], product::kModelUID);
        EXPECT_EQ(d[direction]["latency"], row.LatencyFrames) << row.Name;
        EXPECT_EQ(d[direction]["safety_offset"], 0);
        EXPECT_EQ(d[direction]["can_be_default"], row.CanBeDefault);
        // Volume and mute on the user-facing devices only.
        EXPECT_EQ(d["controls"].size(), row.UserFacing ? 2u : 0u) << row.Name;
        ASSERT_EQ(d["streams"].size(), 1u);
        const nlohmann::json& f = d["streams"][0]["physical_format"];
        EXPECT_EQ(f["sample_rate"], double(product::kSampleRate));
        EXPECT_EQ(f["format_id"], "lpcm");
        EXPECT_EQ(f["format_flags"], 9);
        EXPECT_EQ(f["channels_per_frame"], product::kChannels);
        EXPECT_EQ(f["bits_per_channel"], 32);
        EXPECT_EQ(d["streams"][0]["virtual_format"], f);
        const bool carriesPaths = row.UID == kFeed;
        EXPECT_EQ(d["custom"].size(), carriesPaths ? 1u : 0u) << row.Name;
    }
}

TEST_F(EndToEndTest, BadInputIsOneLineNamingTheThingWithItsExitCode)
{
    Register();
    auto makeBundle =
        [&](const std::string& name, const std::string& plist, const std::string& executableTarget)
    { return MakeBundle(name, plist, executableTarget); };
    auto plist = BundlePlist;
    const std::string plugin =
        (fs::path(kBundle) / "Contents" / "MacOS" / "QuendrelMicrophone").string();
    const std::string noKeys = makeBundle("NoKeys.driver", plist("NullFactory", false), "");
    const std::string nullFactory =
        makeBundle("Null.driver", plist("NullFactory", true), NULL_FACTORY_PATH);
    const std::string noSymbol = makeBundle("NoSymbol.driver", plist("Missing", true), plugin);
    const std::string garbage = makeBundle("Garbage.driver", "not a plist", "");
    // Executables hal-host cannot load, each a few bytes of header: a Mach-O binary (64-bit,
    // little-endian), none at all, an ELF object of another machine than this one.
    const auto withExecutable = [&](const std::string& name, const std::string& bytes)
    {
        const std::string bundle = makeBundle(name, plist("Factory", true), "");
        std::ofstream(fs::path(bundle) / "Contents" / "MacOS" / "Exec", std::ios::binary) << bytes;
        return bundle;
    };
    const std::string machO = withExecutable(
        "MachO.driver", std::string("\xCF\xFA\xED\xFE\x0C\x00\x00\x01", 8) + std::string(56, '\0'));
    const std::string noExecutable = makeBundle("NoExecutable.driver", plist("Factory", true), "");
    std::string elf(64, '\0');
    elf.replace(0, 7,
                "\x7F"
                "ELF\x02\x01\x01");
    elf[16] = 3;  // a shared object
    // A machine other than this one's: RISC-V (243), or x86-64 (62) on a RISC-V machine.
#if defined(__riscv)
    elf[18] = 62;
#else
    elf[18] = static_cast<char>(243);
#endif
    const std::string foreign = withExecutable("Foreign.driver", elf);
    std::ofstream(folder_ / "noise.wav") << "RIFF but not really a wave file";
    const std::string noise = (folder_ / "noise.wav").string();
    std::ofstream(folder_ / "a-file") << "x";
    const std::string record = (folder_ / "must-not-exist.wav").string();

    struct Row
    {
        std::vector<std::string> args;
        int exitCode;
        std::string mentions;
    };
    const std::vector<Row> rows = {
        {{"info", "/nonexistent.driver"}, 3, "/nonexistent.driver"},
        {{"info", noKeys}, 3, "CFPlugInTypes"},
        {{"info", garbage}, 3, "Info.plist"},
        {{"info", nullFactory}, 3, "NullFactory"},
        {{"info", noSymbol}, 3, "Missing"},
        {{"info", machO}, 3, "is a Mach-O binary, built for macOS: build the driver for Linux"},
        {{"info", noExecutable}, 3, "has no executable Exec in Contents/MacOS"},
        {{"info", foreign}, 3, ", hal-host runs on "},
        {{"get", kBundle, "999", "lnam", "--wait", "0"}, 4, "999"},
        {{"get", kBundle, "No Such Device", "lnam", "--wait", "0"}, 4, "No Such Device"},
        {{"get", kBundle, "1", "zzzz"}, 4, "zzzz"},
        {{"get", kBundle, "1", "toolong"}, 4, "toolong"},
        {{"set", kBundle, kSpeaker, "lcsv", "loud"}, 5, "loud"},
        {{"set", kBundle, kSpeaker, "nsrt", "44100"}, 5, "nsrt"},
        {{"set", kBundle, "1", "lmak", "Someone"}, 5, "lmak"},
        {{"run", kBundle, "--play", kFeed + "=" + noise, "--record", kMicrophone + "=" + record},
         6,
         noise},
        {{"run", kBundle, "--play", kFeed + "=/no/such.wav", "--record",
          kMicrophone + "=" + record},
         6,
         "/no/such.wav"},
        {{"run", kBundle, "--play", kMicrophone + "=" + noise}, 4, product::kMicrophone.Name},
        {{"run", kBundle, "--seconds", "1", "--record", kTap + "=/no/folder/x.wav"},
         6,
         "/no/folder"},
        {{"run", kBundle}, 2, "nothing to do"},
    };
    for (const Row& row : rows)
    {
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"--state", State()});
        const HostResult r = RunHalHost(args);
        std::string line;
        for (const auto& a : row.args)
            line += a + " ";
        EXPECT_EQ(r.ExitCode, row.exitCode) << line << "\n" << Describe(r);
        EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << line << "\n" << r.Err;
        EXPECT_EQ(r.Err.rfind("hal-host: ", 0), 0u) << line << "\n" << r.Err;
        EXPECT_NE(r.Err.find(row.mentions), std::string::npos) << line << "\n" << r.Err;
        EXPECT_FALSE(fs::exists(record)) << line;
    }

    // The state folder: one that cannot be made, and a storage file that is not a plist.
    HostResult r = RunHalHost({"info", kBundle, "--state", (folder_ / "a-file" / "s").string()});
    EXPECT_EQ(r.ExitCode, 7) << Describe(r);
    EXPECT_NE(r.Err.find("a-file"), std::string::npos) << r.Err;
    const fs::path storage = folder_ / "state" / kStorageFile;
    std::ofstream(storage, std::ios::trunc) << "garbage";
    r = RunHalHost({"info", kBundle, "--state", State()});
    EXPECT_EQ(r.ExitCode, 7) << Describe(r);
    EXPECT_NE(r.Err.find(storage.string()), std::string::npos) << r.Err;
    EXPECT_EQ(ReadFile(storage), "garbage");
}

// A plug-in that hangs, exits or crashes in a call at load: hal-host names the call in one line
// and exits with its own code, within --wait for a hang, the state folder as it was and its lock
// free (a writing command holds it while the plug-in loads).
TEST_F(EndToEndTest, APlugInThatHangsExitsOrCrashesAtLoadIsNamedWithItsOwnExitCode)
{
    Register();
    const auto before = FolderContents(State());
    struct Row
    {
        const char* factory;
        int exitCode;
        std::string mentions;
    };
    const Row rows[] = {
        {"HangingFactory", 8, "did not return from its factory HangingFactory within 2 s"},
        {"HangsInQueryInterface", 8, "did not return from QueryInterface"},
        {"HangsInInitialize", 8, "did not return from Initialize"},
        {"ExitingFactory", 9, "called exit() in its factory ExitingFactory"},
        {"SegfaultingFactory", 9, "crashed (SIGSEGV) in its factory SegfaultingFactory"},
        {"AbortingFactory", 9, "crashed (SIGABRT) in its factory AbortingFactory"},
        {"CrashesInInitialize", 9, "crashed (SIGSEGV) in Initialize"},
    };
    for (const Row& row : rows)
    {
        const std::string bundle =
            MakeBundle(std::string(row.factory) + ".driver", BundlePlist(row.factory, true),
                       MISBEHAVING_PLUGIN_PATH);
        const HostResult r =
            RunHalHost({"set", bundle, "1", "lnam", "x", "--state", State(), "--wait", "1"});
        EXPECT_EQ(r.ExitCode, row.exitCode) << row.factory << "\n" << Describe(r);
        EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << row.factory << "\n" << r.Err;
        EXPECT_NE(r.Err.find("hal-host: the plug-in "), std::string::npos) << r.Err;
        EXPECT_NE(r.Err.find(row.mentions), std::string::npos) << row.factory << "\n" << r.Err;
        EXPECT_EQ(FolderContents(State()), before) << row.factory;
        const int lock = open((fs::path(State()) / "hal-host.lock").c_str(), O_RDWR);
        EXPECT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0) << row.factory << ": the lock is free";
        close(lock);
    }
    // Every command that loads a bundle makes those calls under the bound (without it the
    // crash is the process's own: no line, no exit 9).
    const std::string crashing = MakeBundle(
        "Crashing.driver", BundlePlist("SegfaultingFactory", true), MISBEHAVING_PLUGIN_PATH);
    const std::vector<std::vector<std::string>> commands = {
        {"info", crashing},
        {"get", crashing, "1", "lnam"},
        {"watch", crashing},
        {"run", crashing, "--set", "1:lnam=x"},
        {"check", crashing},
        {"demo", "--bundle", crashing, "--clock", "virtual", "--out", (folder_ / "demo").string()},
    };
    for (std::vector<std::string> command : commands)
    {
        command.insert(command.end(), {"--state", State()});
        const HostResult r = RunHalHost(command);
        EXPECT_EQ(r.ExitCode, 9) << command[0] << "\n" << Describe(r);
        EXPECT_NE(r.Err.find("crashed (SIGSEGV) in its factory SegfaultingFactory"),
                  std::string::npos)
            << command[0] << "\n"
            << r.Err;
    }
}

TEST_F(EndToEndTest, AShortRealTimeRunRecordsWhatWasPlayed)
{
    Register();
    const fs::path in = folder_ / "in.wav";
    WriteWavFile(in, MakeTestSound(48000, 0.2, 5, false));
    const fs::path out = folder_ / "out.wav";
    const HostResult r = RunHalHost({"run", kBundle, "--wait", "60", "--clock", "real", "--seconds",
                                     "0.3", "--play", kFeed + "=" + in.string(), "--record",
                                     kMicrophone + "=" + out.string(), "--state", State()});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    // No progress line without a terminal; a loaded machine may still make gaps, which are
    // reported as messages.
    EXPECT_EQ(r.Err.find('\r'), std::string::npos) << r.Err;
    std::istringstream lines(r.Err);
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line.rfind("hal-host: ", 0), 0u) << "not a message: " << r.Err;
    const StereoAudio recorded = ReadAudioFile(out, 48000);
    EXPECT_EQ(recorded.Frames(), 14400u);
    const bool heard = std::any_of(recorded.Samples.begin(), recorded.Samples.end(),
                                   [](float s) { return s != 0.0f; });
    EXPECT_TRUE(heard);
}

TEST_F(EndToEndTest, TheDemoPassesInVirtualTime)
{
    const fs::path out = folder_ / "demo";
    const HostResult r = RunHalHost({"demo", "--clock", "virtual", "--out", out.string()});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_NE(r.Out.find("devices at load: none"), std::string::npos) << r.Out;
    // The demo's pairs run on the default cycle record with the devices' own offsets.
    const CycleGeometry geometry = CycleGeometry{}.WithDeviceOffsets(0, 0);
    const std::string predicted = std::to_string(LoopbackDelay(geometry, geometry));
    EXPECT_NE(r.Out.find("delay " + predicted + " frames = 21.333 ms (the cycle model predicts " +
                         predicted + ")"),
              std::string::npos)
        << r.Out;
    EXPECT_NE(r.Out.find("demo passed"), std::string::npos) << r.Out;
    for (const char* name : {"feed-played.wav", "microphone-recorded.wav", "speaker-played.wav",
                             "speaker-tap-recorded.wav"})
        EXPECT_TRUE(fs::exists(out / name)) << name;
}

}  // namespace
}  // namespace halhost
