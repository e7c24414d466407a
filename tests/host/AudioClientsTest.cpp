// AudioClientsTest.cpp: the play source and record sink place audio by sample time, exactly,
// for blocks before, across and after the sound's ends and for 1, 2 and 3 channels; PeakOf
// finds the largest magnitude and skips NaN.
#include "io/Peak.hpp"
#include "io/PlaySource.hpp"
#include "io/RecordSink.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace halhost
{
namespace
{

// The offsets below are chosen against these two sizes: a block of 16 at offset 24 ends exactly on
// frame 40, and one at 30 has 10 frames inside and 6 past the end. Changing either size moves the
// offsets out of the cases they stand for.
constexpr std::int64_t kSoundFrames = 40;
constexpr std::uint32_t kBlock = 16;

// Left and right differ in sign and scale and no frame is zero (the count starts at i + 1), so a
// shift by one frame, a channel swap or a gap of silence changes a compared value.
StereoAudio Numbered(std::int64_t frames)
{
    StereoAudio audio;
    audio.SampleRate = 48000.0;
    for (std::int64_t i = 0; i < frames; ++i)
    {
        audio.Samples.push_back(0.01f * static_cast<float>(i + 1));
        audio.Samples.push_back(-0.013f * static_cast<float>(i + 1));
    }
    return audio;
}

// Block offsets: wholly before, across the start, inside, across the end, wholly after.
const std::int64_t kOffsets[] = {-40, -16, -5, 0, 7, 24, 30, 40, 100};

TEST(AudioClientsTest, FillPlacesTheSoundBySampleTimeWithSilenceOutside)
{
    const StereoAudio audio = Numbered(kSoundFrames);
    const PlaySource source(audio);
    for (std::uint32_t channels : {1u, 2u, 3u})
        for (std::int64_t offset : kOffsets)
        {
            // Starting from 9 shows that silence is really written rather than left over, and the
            // one extra float catches a write past the block.
            std::vector<float> out(kBlock * channels + 1, 9.0f);
            source.Fill(offset, kBlock, channels, out.data());
            for (std::uint32_t i = 0; i < kBlock; ++i)
            {
                // The offset is where the block's first frame lies in the sound: at -5, frames 0
                // to 4 are silent and frame 5 carries the sound's frame 0.
                const std::int64_t at = offset + i;
                const bool inside = at >= 0 && at < kSoundFrames;
                const float left = inside ? audio.Samples[at * 2] : 0.0f;
                const float right = inside ? audio.Samples[at * 2 + 1] : 0.0f;
                const float* frame = &out[i * channels];
                if (channels == 1)
                {
                    // One channel gets the mean of both sides, compared exactly: the sound's first
                    // frame gives 0.5 * (0.01 - 0.013), about -0.0015.
                    EXPECT_EQ(0.5f * (left + right), frame[0]) << offset << " " << i;
                    continue;
                }
                EXPECT_EQ(left, frame[0]) << channels << " " << offset << " " << i;
                EXPECT_EQ(right, frame[1]) << channels << " " << offset << " " << i;
                for (std::uint32_t c = 2; c < channels; ++c)
                    EXPECT_EQ(0.0f, frame[c]) << channels << " " << offset << " " << i;
            }
            EXPECT_EQ(9.0f, out.back()) << "nothing written past the block";
        }
}

TEST(AudioClientsTest, StoreKeepsWhatFallsInsideTheRecording)
{
    for (std::uint32_t channels : {1u, 2u, 3u})
        for (std::int64_t offset : kOffsets)
        {
            // A new sink for each case, since frames the block doesn't reach are expected to read
            // as zero.
            RecordSink sink(48000.0, kSoundFrames);
            std::vector<float> in(kBlock * channels);
            for (std::size_t i = 0; i < in.size(); ++i)
                in[i] = 0.001f * static_cast<float>(i + 1);
            sink.Store(offset, kBlock, channels, in.data());
            const std::vector<float>& got = sink.Audio().Samples;
            // The recording keeps its full length even when the block misses it entirely; the loop
            // below indexes by that length, hence the fatal check.
            ASSERT_EQ(static_cast<std::size_t>(kSoundFrames * 2), got.size());
            for (std::int64_t at = 0; at < kSoundFrames; ++at)
            {
                // The inverse of the mapping in Fill's test: at offset 30, recording frames 30 to
                // 39 come from block frames 0 to 9, and the block's last 6 are dropped.
                const std::int64_t i = at - offset;
                const bool stored = i >= 0 && i < kBlock;
                const float* frame = stored ? &in[i * channels] : nullptr;
                const float left = stored ? frame[0] : 0.0f;
                // A single channel is stored on both sides; a third channel is ignored.
                const float right = stored ? frame[channels > 1 ? 1 : 0] : 0.0f;
                EXPECT_EQ(left, got[at * 2]) << channels << " " << offset << " " << at;
                EXPECT_EQ(right, got[at * 2 + 1]) << channels << " " << offset << " " << at;
            }
        }
}

TEST(AudioClientsTest, PeakIsTheLargestMagnitudeAndSkipsNaN)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(0.0f, PeakOf(nullptr, 0));
    // Lengths around the vector width, the peak in the vector part or in the tail.
    for (std::size_t count : {1u, 7u, 8u, 9u, 16u, 17u, 1024u})
        for (std::size_t where : {std::size_t(0), count / 2, count - 1})
        {
            std::vector<float> samples(count, 0.25f);
            for (std::size_t i = 0; i < count; i += 3)
                samples[i] = nan;
            // Written after the NaNs, because index 0 and other multiples of three would otherwise
            // lose the peak. It is negative, so a plain maximum would answer 0.25 instead.
            samples[where] = -0.875f;
            EXPECT_EQ(0.875f, PeakOf(samples.data(), count)) << count << " " << where;
        }
    const float allNaN[9] = {nan, nan, nan, nan, nan, nan, nan, nan, nan};
    EXPECT_EQ(0.0f, PeakOf(allNaN, 9));
    // Unlike NaN, an infinity counts, and its sign is dropped.
    const float loud[3] = {0.5f, -std::numeric_limits<float>::infinity(), 2.0f};
    EXPECT_EQ(std::numeric_limits<float>::infinity(), PeakOf(loud, 3));
}

}  // namespace
}  // namespace halhost
