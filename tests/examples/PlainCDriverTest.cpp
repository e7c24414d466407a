// The plain-C loopback driver (examples/plain-c-driver), loaded by hal-host as any third-party
// bundle: its device as the interface describes it (its name and resources from its bundle, its
// UID formatted from its identifier), its loopback bit-exact at the delay the cycle model
// predicts. hal-host check on it is a witness of the rules tests (tests/rules/RulesTest.cpp).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include <CoreAudio/CoreAudioBaseTypes.h>

#include "HostProcess.hpp"
#include "audio/AudioFile.hpp"
#include "audio/LoopbackCheck.hpp"
#include "audio/TestSound.hpp"
#include "support/TempFolder.hpp"

namespace
{

using halhost::test::HostResult;
using halhost::test::RunHalHost;
using nlohmann::json;

constexpr const char* kDevice = "Plain C Loopback";  // CFBundleName of its Info.plist
constexpr const char* kBundleId = "org.quendrel.examples.plain-c-loopback";

std::string Describe(const HostResult& r)
{
    return "exit " + std::to_string(r.ExitCode) + "\nstdout:\n" + r.Out + "stderr:\n" + r.Err;
}

class PlainCDriverTest : public testing::Test
{
protected:
    std::string State() const { return (folder_.Path() / "state").string(); }

    quendrel::test::TempFolder folder_;
};

TEST_F(PlainCDriverTest, InfoShowsTheDeviceItsBundleDescribes)
{
    const HostResult r = RunHalHost({"info", PLAIN_C_BUNDLE_DIR, "--json", "--state", State()});
    ASSERT_EQ(r.ExitCode, 0) << Describe(r);
    const json tree = json::parse(r.Out, nullptr, false);
    ASSERT_TRUE(tree.is_object()) << Describe(r);
    EXPECT_EQ(tree["bundle"]["identifier"], kBundleId);
    ASSERT_EQ(tree["devices"].size(), 1u) << tree.dump(1);
    const json& device = tree["devices"][0];
    EXPECT_EQ(device["name"], kDevice);
    // Formatted in Initialize with CFStringCreateWithFormat("%@:loopback:%d").
    EXPECT_EQ(device["uid"], std::string(kBundleId) + ":loopback:1");
    EXPECT_EQ(device["alive"], true);
    EXPECT_EQ(device["sample_rate"], 48000.0);
    // CFBundleCopyResourceURL found the icon in Contents/Resources.
    const HostResult icon =
        RunHalHost({"get", PLAIN_C_BUNDLE_DIR, kDevice, "icon", "--state", State()});
    EXPECT_EQ(icon.ExitCode, 0) << Describe(icon);
    EXPECT_EQ(icon.Out, "file://" PLAIN_C_BUNDLE_DIR "/Contents/Resources/PlainLoopback.icns\n")
        << Describe(icon);

    ASSERT_EQ(device["streams"].size(), 2u) << device.dump(1);
    std::vector<std::string> directions;
    for (const json& stream : device["streams"])
    {
        directions.push_back(stream["direction"].get<std::string>());
        const json& format = stream["virtual_format"];
        EXPECT_EQ(format["format_id"], "lpcm");
        EXPECT_EQ(format["sample_rate"], 48000.0);
        EXPECT_EQ(format["channels_per_frame"], 2);
        EXPECT_EQ(format["bits_per_channel"], 32);
        EXPECT_NE(format["format_flags"].get<unsigned>() & kAudioFormatFlagIsFloat, 0u);
    }
    EXPECT_EQ(directions, (std::vector<std::string>{"input", "output"}));
}

// One client plays into the device while another records it: what comes back is what was
// played, bit for bit, 2B + both safety offsets later (the driver's own offsets are 0).
TEST_F(PlainCDriverTest, TheLoopbackIsBitExactAtThePredictedDelay)
{
    struct Row
    {
        std::vector<std::string> Options;
        std::int64_t Delay;
    };
    const Row rows[] = {
        {{"--buffer-frames", "512"}, 2 * 512},
        {{"--buffer-frames", "160"}, 2 * 160},
        {{"--buffer-frames", "256", "--input-safety", "48", "--output-safety", "24"},
         2 * 256 + 48 + 24},
    };
    const std::string played = (folder_.Path() / "played.wav").string();
    const halhost::StereoAudio sound = halhost::MakeTestSound(48000, 0.3, 7, false);
    halhost::WriteWavFile(played, sound);
    for (const Row& row : rows)
    {
        const std::string recorded = (folder_.Path() / "recorded.wav").string();
        std::vector<std::string> args = {"run",      PLAIN_C_BUNDLE_DIR,
                                         "--clock",  "virtual",
                                         "--state",  State(),
                                         "--play",   std::string(kDevice) + "=" + played,
                                         "--record", std::string(kDevice) + "=" + recorded};
        args.insert(args.end(), row.Options.begin(), row.Options.end());
        const HostResult r = RunHalHost(args);
        ASSERT_EQ(r.ExitCode, 0) << Describe(r);

        const halhost::StereoAudio back = halhost::ReadAudioFile(recorded, 48000);
        ASSERT_GT(back.Frames(), sound.Frames()) << row.Delay;
        const halhost::LoopbackResult result =
            halhost::CheckLoopbackAt(sound, back, std::nullopt, row.Delay, {});
        EXPECT_TRUE(result.Found) << row.Delay;
        EXPECT_EQ(result.FirstSound, row.Delay);
        EXPECT_TRUE(result.Exact) << "delay " << row.Delay << ": " << result.Mismatches
                                  << " samples differ, the first at frame " << result.FirstMismatch;
    }
}

}  // namespace
