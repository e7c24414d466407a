// The loopback check finds the delay and catches every kind of difference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "audio/LoopbackCheck.hpp"

namespace halhost
{
namespace
{

StereoAudio Sound(std::size_t frames)
{
    StereoAudio sound;
    for (std::size_t i = 0; i < frames; ++i)
    {
        sound.Samples.push_back(0.001f * (i + 1));
        sound.Samples.push_back(-0.002f * (i + 1));
    }
    return sound;
}

StereoAudio Delayed(const StereoAudio& sound, std::size_t delay, std::size_t tail)
{
    StereoAudio out;
    out.Samples.assign(delay * 2, 0.0f);
    out.Samples.insert(out.Samples.end(), sound.Samples.begin(), sound.Samples.end());
    out.Samples.resize(out.Samples.size() + tail * 2, 0.0f);
    return out;
}

TEST(LoopbackCheckTest, AnExactCopyGivesItsDelay)
{
    const StereoAudio played = Sound(100);
    const LoopbackResult result = CheckLoopback(played, Delayed(played, 37, 5), std::nullopt);
    EXPECT_TRUE(result.Found);
    EXPECT_EQ(result.Delay, 37);
    EXPECT_TRUE(result.Exact);
}

TEST(LoopbackCheckTest, DifferencesAreCaught)
{
    const StereoAudio played = Sound(100);
    StereoAudio changed = Delayed(played, 10, 5);
    changed.Samples[(10 + 50) * 2 + 1] = std::nextafter(changed.Samples[(10 + 50) * 2 + 1], 0.0f);
    LoopbackResult result = CheckLoopback(played, changed, std::nullopt);
    EXPECT_FALSE(result.Exact);
    EXPECT_EQ(result.Mismatches, 1u);
    EXPECT_EQ(result.FirstMismatch, 50);

    StereoAudio extra = Delayed(played, 10, 5);
    extra.Samples.back() = 0.5f;  // noise after the sound
    EXPECT_FALSE(CheckLoopback(played, extra, std::nullopt).Exact);

    const StereoAudio cut = Delayed(played, 10, 0);
    StereoAudio shorter = cut;
    shorter.Samples.resize(shorter.Samples.size() - 2);  // the last frame missing
    EXPECT_FALSE(CheckLoopback(played, shorter, std::nullopt).Exact);

    StereoAudio silent;
    silent.Samples.assign(400, 0.0f);
    EXPECT_FALSE(CheckLoopback(played, silent, std::nullopt).Found);
}

TEST(LoopbackCheckTest, GainIsAppliedAndClampedAsTheKitDoes)
{
    StereoAudio played;
    played.Samples = {0.5f, -0.5f, 3.0f, -3.0f, 0.1f, 0.2f};
    const float gain = 0.501736104f;
    StereoAudio recorded;
    for (float s : played.Samples)
        recorded.Samples.push_back(std::clamp(s * gain, -1.0f, 1.0f));
    EXPECT_TRUE(CheckLoopback(played, recorded, gain).Exact);
    EXPECT_EQ(ApplyKitGain(3.0f, gain), 1.0f);
    EXPECT_EQ(ApplyKitGain(-3.0f, gain), -1.0f);
    EXPECT_FALSE(CheckLoopback(played, recorded, std::nullopt).Exact);
}

// A cycle the real-time host skipped comes back as silence; only that is forgiven, and only
// when asked: audio of another time or a changed sample still fails.
TEST(LoopbackCheckTest, DropoutsAreForgivenOnlyAsExactSilence)
{
    const StereoAudio played = Sound(100);
    StereoAudio dropped = Delayed(played, 10, 5);
    std::fill(dropped.Samples.begin() + (10 + 40) * 2, dropped.Samples.begin() + (10 + 48) * 2,
              0.0f);
    EXPECT_FALSE(CheckLoopback(played, dropped, std::nullopt).Exact);
    const LoopbackResult forgiven = CheckLoopback(played, dropped, std::nullopt, true);
    EXPECT_TRUE(forgiven.Exact);
    EXPECT_EQ(forgiven.Dropped, 16u);
    EXPECT_EQ(forgiven.Mismatches, 0u);

    StereoAudio foreign = dropped;
    foreign.Samples[(10 + 42) * 2] = played.Samples[20 * 2];  // a frame of another time
    const LoopbackResult caught = CheckLoopback(played, foreign, std::nullopt, true);
    EXPECT_FALSE(caught.Exact);
    EXPECT_EQ(caught.Mismatches, 1u);
    EXPECT_EQ(caught.FirstMismatch, 42);
}

// The demo judges at the delay the cycle model predicts. When the first cycles were skipped, the
// sound is first heard later; measured from there (as the demo once did) the recording looked
// shifted and the text contradicted itself. Silence counts as lost only inside the skipped
// frames; anywhere else it, or any other difference, fails.
TEST(LoopbackCheckTest, JudgedAtThePredictedDelaySkippedCyclesMayStandAsSilence)
{
    const StereoAudio played = Sound(100);
    constexpr std::int64_t kDelay = 10;
    auto silenced = [&](std::int64_t begin, std::int64_t end)
    {
        StereoAudio recorded = Delayed(played, kDelay, 5);
        std::fill(recorded.Samples.begin() + begin * 2, recorded.Samples.begin() + end * 2, 0.0f);
        return recorded;
    };
    struct Row
    {
        const char* what;
        StereoAudio recorded;
        std::int64_t delay;
        std::vector<FrameRange> lost;
        bool exact;
        std::size_t droppedFrames;
        std::int64_t firstSound;
    };
    const Row rows[] = {
        {"exact", Delayed(played, kDelay, 5), kDelay, {}, true, 0, kDelay},
        {"early cycles skipped", silenced(0, 40), kDelay, {{0, 40}}, true, 30, 40},
        {"silence not in a skip", silenced(0, 40), kDelay, {{0, 20}}, false, 10, 40},
        {"silence without a skip", silenced(50, 60), kDelay, {}, false, 0, kDelay},
        {"the wrong delay", Delayed(played, kDelay + 1, 5), kDelay, {}, false, 0, kDelay + 1},
        {"a gap in the middle", silenced(50, 60), kDelay, {{48, 64}}, true, 10, kDelay},
    };
    for (const Row& row : rows)
    {
        const LoopbackResult result =
            CheckLoopbackAt(played, row.recorded, std::nullopt, row.delay, row.lost);
        EXPECT_EQ(result.Exact, row.exact) << row.what;
        EXPECT_EQ(result.Delay, row.delay) << row.what;
        EXPECT_EQ(result.Dropped / 2, row.droppedFrames) << row.what;
        EXPECT_EQ(result.FirstSound, row.firstSound) << row.what;
    }
}

}  // namespace
}  // namespace halhost
