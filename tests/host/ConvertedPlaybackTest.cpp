// A sound at another rate than the device's, played into the Microphone Feed and recorded on the
// Microphone in virtual time, comes back where a sound at the device's rate would: each
// single-sample click of the file lands at its own instant on the device's timeline plus the
// loopback delay the cycle model predicts, the first frame first and the last click too.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/AudioFile.hpp"
#include "io/CycleTiming.hpp"
#include "product/ProductTable.hpp"
#include "support/HostProcess.hpp"
#include "support/TempFolder.hpp"
#include "support/TestBundles.hpp"

namespace halhost
{
namespace
{

namespace fs = std::filesystem;
using test::HostResult;

const std::string kBundle = test::QuendrelBundle();
const std::string kCompanion = test::CompanionApp();
constexpr double kDeviceRate = quendrel::product::kSampleRate;

// A mono float file of `frames` silent frames at `rate` with a full-scale click at each of
// `clicks`.
void WriteClicks(const fs::path& file, int rate, int frames, const std::vector<int>& clicks)
{
    std::vector<float> samples(static_cast<std::size_t>(frames), 0.0f);
    for (int at : clicks)
        samples[static_cast<std::size_t>(at)] = 1.0f;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* handle = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(handle, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(sf_writef_float(handle, samples.data(), frames), frames);
    sf_close(handle);
}

// The click's instant at the device's rate, in (fractional) frames.
double InstantAt(int sourceFrame, int rate)
{
    return sourceFrame * kDeviceRate / rate;
}

// The frame nearest `wanted` at or below it whose instant lies at least a quarter frame from a
// midpoint between two device frames. A band-limited click peaks at its instant, so its largest
// sample is the device frame nearest that instant; at a midpoint the two neighbours are equal
// to within the converter's rounding, and either could win.
int AwayFromMidpoint(int wanted, int rate)
{
    for (int frame = wanted;; --frame)
    {
        const double instant = InstantAt(frame, rate);
        if (std::fabs(instant - std::floor(instant) - 0.5) >= 0.25)
            return frame;
    }
}

TEST(ConvertedPlaybackTest, ClicksComeBackAtTheirInstantForRatesBelowAndAboveTheDevices)
{
    quendrel::test::TempFolder folder;
    const std::string state = (folder.Path() / "state").string();
    const HostResult reg = test::RunHalHost(
        {"set", kBundle, "1", "qdlp", kCompanion, "--state", state, "--wait", "60"});
    ASSERT_EQ(reg.ExitCode, 0) << reg.Err;

    const CycleGeometry geometry{256, 0, 0};
    const std::int64_t delay = LoopbackDelay(geometry, geometry);
    for (const int rate : {22050, 44100, 96000})
    {
        // Half a second; a click on the first frame, two inside, and one two frames from the
        // end, which the run's default length must still play.
        const int frames = rate / 2;
        const std::vector<int> clicks = {0, AwayFromMidpoint(rate / 20, rate),
                                         AwayFromMidpoint(rate / 4 + 7, rate),
                                         AwayFromMidpoint(frames - 2, rate)};
        const fs::path sound = folder.Path() / ("clicks-" + std::to_string(rate) + ".wav");
        WriteClicks(sound, rate, frames, clicks);
        const fs::path mic = folder.Path() / ("mic-" + std::to_string(rate) + ".wav");
        const HostResult r = test::RunHalHost(
            {"run", kBundle, "--clock", "virtual", "--wait", "60", "--buffer-frames",
             std::to_string(geometry.BufferFrames), "--input-safety", "0", "--output-safety", "0",
             "--play", std::string(quendrel::product::kMicrophoneFeed.UID) + "=" + sound.string(),
             "--record", std::string(quendrel::product::kMicrophone.UID) + "=" + mic.string(),
             "--state", state});
        ASSERT_EQ(r.ExitCode, 0) << rate << " Hz\n" << r.Err;
        const StereoAudio back = ReadAudioFile(mic, kDeviceRate);
        for (const int click : clicks)
        {
            const std::int64_t want = std::llround(InstantAt(click, rate)) + delay;
            // The loudest frame within a quarter of the click spacing either side.
            const std::int64_t reach = static_cast<std::int64_t>(kDeviceRate / 40);
            std::int64_t loudest = -1;
            float peak = 0.0f;
            for (std::int64_t i = std::max<std::int64_t>(0, want - reach);
                 i < want + reach && i < static_cast<std::int64_t>(back.Frames()); ++i)
            {
                const float level = std::fabs(back.Samples[static_cast<std::size_t>(i) * 2]);
                if (level > peak)
                {
                    peak = level;
                    loudest = i;
                }
            }
            EXPECT_EQ(loudest, want) << rate << " Hz, click at source frame " << click;
            // Down to a 48 kHz band a one-sample click at 96 kHz keeps about half its height.
            EXPECT_GT(peak, 0.4f) << rate << " Hz, click at source frame " << click;
        }
    }
}

}  // namespace
}  // namespace halhost
