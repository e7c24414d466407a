// The soak's frame check on its own: a recorded frame counts as the played frame only when it
// is SampleCode for its own sample time, pair and channel, through the gains on the way;
// silence is allowed; anything else is foreign.
#include <gtest/gtest.h>

#include <vector>

#include "SoakSink.hpp"
#include "SoakSource.hpp"
#include "audio/LoopbackCheck.hpp"

namespace halsoak
{
namespace
{

constexpr std::int64_t kOrigin = 1'000'000;

// One recorded frame at sample time kOrigin + 5, built from `source` (a sample time and pair).
FrameTally CheckOne(float left, float right, float writeGain = 1.0f, float readGain = 1.0f)
{
    SoakSink sink(Pair::Speaker, writeGain, readGain);
    sink.SetOrigin(static_cast<double>(kOrigin));
    const float frame[2] = {left, right};
    sink.Store(5, 1, 2, frame);
    return sink.Tally();
}

float Code(std::int64_t sample, std::uint32_t channel, Pair pair = Pair::Speaker)
{
    return SampleCode(pair, sample, channel);
}

TEST(SoakFrameCheck, TellsThePlayedFrameFromSilenceAndFromAudioOfAnyOtherTime)
{
    const std::int64_t at = kOrigin + 5;
    struct Row
    {
        const char* What;
        float Left, Right;
        bool Matched, Silent;
    };
    const Row rows[] = {
        {"the played frame", Code(at, 0), Code(at, 1), true, false},
        {"silence", 0.0f, 0.0f, false, true},
        {"one frame late", Code(at - 1, 0), Code(at - 1, 1), false, false},
        {"one frame early", Code(at + 1, 0), Code(at + 1, 1), false, false},
        {"one ring earlier", Code(at - 65536, 0), Code(at - 65536, 1), false, false},
        {"channels swapped", Code(at, 1), Code(at, 0), false, false},
        {"the other pair", Code(at, 0, Pair::Microphone), Code(at, 1, Pair::Microphone), false,
         false},
        {"one channel silent", Code(at, 0), 0.0f, false, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.What);
        const FrameTally tally = CheckOne(row.Left, row.Right);
        EXPECT_EQ(tally.Checked, 1u);
        EXPECT_EQ(tally.Matched, row.Matched ? 1u : 0u);
        EXPECT_EQ(tally.Silent, row.Silent ? 1u : 0u);
        EXPECT_EQ(tally.Foreign, row.Matched || row.Silent ? 0u : 1u);
        if (tally.Foreign != 0)
        {
            EXPECT_EQ(tally.FirstForeign, at);
        }
    }
}

TEST(SoakFrameCheck, ExpectsBothGainsTheWayTheKitAppliesThem)
{
    const std::int64_t at = kOrigin + 5;
    const auto gained = [&](std::uint32_t channel)
    { return halhost::ApplyKitGain(halhost::ApplyKitGain(Code(at, channel), 0.5f), 0.3f); };
    EXPECT_EQ(CheckOne(gained(0), gained(1), 0.5f, 0.3f).Matched, 1u);
    // The ungained frame is not what a device at these volumes delivers.
    EXPECT_EQ(CheckOne(Code(at, 0), Code(at, 1), 0.5f, 0.3f).Foreign, 1u);
}

TEST(SoakFrameCheck, SourceAndSinkAgreeAcrossCycles)
{
    // What a source plays from one origin is what a sink with the same origin expects.
    SoakSource source(Pair::Microphone);
    SoakSink sink(Pair::Microphone, 1.0f, 1.0f);
    source.SetOrigin(4096.0);
    sink.SetOrigin(4096.0);
    std::vector<float> buffer(2 * 300);
    for (std::int64_t offset = -600; offset < 3000; offset += 300)
    {
        source.Fill(offset, 300, 2, buffer.data());
        sink.Store(offset, 300, 2, buffer.data());
    }
    EXPECT_EQ(sink.Tally().Matched, 12u * 300u);
    EXPECT_EQ(sink.Tally().Foreign, 0u);
}

}  // namespace
}  // namespace halsoak
