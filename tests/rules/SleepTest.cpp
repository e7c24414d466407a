// A system sleep in virtual time on our bundle: host time jumps, both devices resynchronise at
// the same frame, and the recording of the loop holds what was played before the sleep at the
// cycle model's delay, silence through the sleep, and after the wake only what was played after
// the wake (at that delay), never audio left in the loop from before the sleep.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "HostProcess.hpp"
#include "audio/AudioFile.hpp"
#include "audio/TestSound.hpp"
#include "product/ProductTable.hpp"
#include "support/TempFolder.hpp"

namespace
{

using halhost::test::HostResult;
using halhost::test::RunHalHost;
using nlohmann::json;

TEST(SleepTest, AfterTheWakeTheLoopHoldsOnlyWhatWasPlayedAfterIt)
{
    quendrel::test::TempFolder folder;
    const halhost::StereoAudio sound = halhost::MakeTestSound(48000, 3.0, 7, false);
    const auto in = folder / "in.wav";
    const auto out = folder / "out.wav";
    halhost::WriteWavFile(in, sound);
    constexpr std::int64_t kB = 256;
    const HostResult r = RunHalHost({"run",
                                     QUENDREL_BUNDLE_DIR,
                                     "--clock",
                                     "virtual",
                                     "--seconds",
                                     "3",
                                     "--buffer-frames",
                                     std::to_string(kB),
                                     "--input-safety",
                                     "0",
                                     "--output-safety",
                                     "0",
                                     "--sleep",
                                     "1:0.5",
                                     "--register",
                                     std::string(QUENDREL_EXAMPLES_DIR) + "/Quendrel Companion.app",
                                     "--play",
                                     "com.tallowmere.mic.driver.feed=" + in.string(),
                                     "--record",
                                     "com.tallowmere.mic.driver.microphone=" + out.string(),
                                     "--json",
                                     "--state",
                                     (folder / "state").string()});
    ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
    const json report = json::parse(r.Out);

    // Both devices resynchronised once, for the sleep, at the same frame.
    ASSERT_EQ(report["devices"].size(), 2u) << report.dump(1);
    std::int64_t wake = -1;
    std::set<std::string> names;
    for (const json& device : report["devices"])
        names.insert(device.value("name", ""));
    EXPECT_EQ(names, (std::set<std::string>{quendrel::product::kMicrophone.Name,
                                            quendrel::product::kMicrophoneFeed.Name}))
        << "each device's name beside its id";
    for (const json& device : report["devices"])
    {
        const json& resyncs = device["clock"]["resyncs"];
        ASSERT_EQ(resyncs.size(), 1u) << report.dump(1);
        EXPECT_EQ(resyncs[0]["cause"], "sleep");
        if (wake < 0)
            wake = resyncs[0]["frame"].get<std::int64_t>();
        EXPECT_EQ(resyncs[0]["frame"], wake);
        // Under a sanitizer the timing rule says nothing (see RulesTest).
        for (const json& finding : device["findings"])
            EXPECT_TRUE(finding["rule"] == "io-operation-too-long" &&
                        !std::string(QUENDREL_SANITIZER).empty())
                << device.dump(1);
    }
    // The recording's one gap is the sleep: from the first cycle not run to the wake.
    const json& gaps = report["recorded"][0]["gaps"];
    ASSERT_EQ(gaps.size(), 1u) << report.dump(1);
    const std::int64_t slept = gaps[0]["begin"].get<std::int64_t>();
    EXPECT_EQ(gaps[0]["end"], wake);
    EXPECT_NEAR(static_cast<double>(slept), 48000.0, static_cast<double>(kB));
    EXPECT_NEAR(static_cast<double>(wake - slept), 0.5 * 48000, static_cast<double>(kB));

    const halhost::StereoAudio back = halhost::ReadAudioFile(out, 48000);
    ASSERT_EQ(back.Frames(), 144000u);
    const std::int64_t delay = 2 * kB;
    std::size_t wrong = 0, afterWake = 0;
    std::int64_t firstWrong = -1;
    for (std::int64_t frame = 0; frame < static_cast<std::int64_t>(back.Frames()); ++frame)
    {
        const std::int64_t source = frame - delay;
        // Played: the sound's frames whose cycles ran, before the sleep and after the wake.
        const bool played = source >= 0 && source < static_cast<std::int64_t>(sound.Frames()) &&
                            (source < slept || source >= wake) && (frame < slept || frame >= wake);
        for (int c = 0; c < 2; ++c)
        {
            const float want =
                played ? std::clamp(sound.Samples[2 * source + c], -1.0f, 1.0f) : 0.0f;
            if (back.Samples[2 * frame + c] != want)
            {
                ++wrong;
                if (firstWrong < 0)
                    firstWrong = frame;
            }
            afterWake += frame >= wake + delay && want != 0.0f;
        }
    }
    EXPECT_EQ(wrong, 0u) << "first wrong frame " << firstWrong << " (sleep " << slept << "-" << wake
                         << ")";
    EXPECT_GT(afterWake, 0u);
}

}  // namespace
