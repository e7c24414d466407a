// The kit's SinewaveDevice example, built from its release tree against the stand-in, loaded by
// hal-host: `info --json` lists its one device with the example's settings (44.1 kHz, one
// two-channel 16-bit signed-integer input stream, a volume and a mute control on it).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>

#include <CoreAudio/CoreAudioBaseTypes.h>

#include "HostProcess.hpp"
#include "support/TempFolder.hpp"

namespace
{

using halhost::test::HostResult;
using halhost::test::RunHalHost;
using nlohmann::json;

std::string Describe(const HostResult& r)
{
    return "exit " + std::to_string(r.ExitCode) + "\nstdout:\n" + r.Out + "stderr:\n" + r.Err;
}

class SinewaveDeviceTest : public testing::Test
{
protected:
    // The tree in a state folder of the test's own, so no run leaves settings behind.
    json Info()
    {
        const HostResult r = RunHalHost({"info", QUENDREL_SINEWAVE_BUNDLE_DIR, "--json", "--state",
                                         (folder_ / "state").string()});
        EXPECT_EQ(r.ExitCode, 0) << Describe(r);
        json tree = json::parse(r.Out, nullptr, false);
        EXPECT_FALSE(tree.is_discarded()) << Describe(r);
        return tree;
    }

    quendrel::test::TempFolder folder_;
};

TEST_F(SinewaveDeviceTest, InfoListsTheExampleDevice)
{
    const json tree = Info();
    ASSERT_TRUE(tree.is_object());
    EXPECT_EQ(tree["bundle"]["identifier"], SINEWAVE_BUNDLE_ID);
    EXPECT_EQ(tree["plugin"]["class"], "aplg");

    ASSERT_EQ(tree["devices"].size(), 1u) << tree.dump(1);
    const json& device = tree["devices"][0];
    EXPECT_EQ(device["name"], "Sinewave Device (libASPL)");
    EXPECT_EQ(device["class"], "adev");
    EXPECT_EQ(device["alive"], true);
    EXPECT_EQ(device["sample_rate"], 44100.0);
    EXPECT_EQ(tree["plugin"]["devices"], json::array({device["id"]}));
}

TEST_F(SinewaveDeviceTest, TheDeviceHasOneInputStreamOfSixteenBitIntegers)
{
    const json tree = Info();
    ASSERT_EQ(tree["devices"].size(), 1u) << tree.dump(1);
    const json& device = tree["devices"][0];

    ASSERT_EQ(device["streams"].size(), 1u) << device.dump(1);
    const json& stream = device["streams"][0];
    EXPECT_EQ(stream["direction"], "input");
    EXPECT_EQ(device["input"]["streams"], json::array({stream["id"]}));
    EXPECT_TRUE(device["output"]["streams"].empty());

    const json& format = stream["virtual_format"];
    EXPECT_EQ(format["format_id"], "lpcm");
    EXPECT_EQ(format["sample_rate"], 44100.0);
    EXPECT_EQ(format["channels_per_frame"], 2);
    EXPECT_EQ(format["bits_per_channel"], 16);
    EXPECT_EQ(format["bytes_per_frame"], 4);
    const unsigned flags = format["format_flags"].get<unsigned>();
    EXPECT_NE(flags & kAudioFormatFlagIsSignedInteger, 0u);
    EXPECT_EQ(flags & kAudioFormatFlagIsFloat, 0u);

    // AddStreamWithControlsAsync: a volume and a mute control in the stream's scope.
    std::set<std::string> classes;
    for (const json& control : device["controls"])
    {
        EXPECT_EQ(control["scope"], "inpt") << control.dump();
        classes.insert(control["class"].get<std::string>());
    }
    EXPECT_EQ(device["controls"].size(), 2u) << device.dump(1);
    EXPECT_EQ(classes, (std::set<std::string>{"vlme", "mute"}));
}

}  // namespace
