// A stream's format sizes the host's buffers: a channel count no device has, or one whose
// frame size overflows 32 bits, is refused with the reason instead of being allocated.
#include <gtest/gtest.h>

#include "audio/StreamFormat.hpp"

namespace
{

TEST(StreamFormatBoundsTest, ChannelCountsBeyondTheBoundAreRefused)
{
    struct Row
    {
        std::uint32_t Channels;
        std::uint32_t BytesPerFrame;
        bool Runs;
    };
    const Row rows[] = {
        {2, 8, true},
        {halhost::kMostStreamChannels, 4 * halhost::kMostStreamChannels, true},
        {halhost::kMostStreamChannels + 1, 4 * (halhost::kMostStreamChannels + 1), false},
        // 4 * 2^30 wraps to 0 in 32 bits: a frame size of 0 must not pass as packed.
        {1u << 30, 0, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Channels);
        AudioStreamBasicDescription format{};
        format.mSampleRate = 48000;
        format.mFormatID = kAudioFormatLinearPCM;
        format.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
        format.mFramesPerPacket = 1;
        format.mBitsPerChannel = 32;
        format.mChannelsPerFrame = row.Channels;
        format.mBytesPerFrame = row.BytesPerFrame;
        format.mBytesPerPacket = row.BytesPerFrame;
        halhost::SampleEncoding encoding{};
        std::string why;
        EXPECT_EQ(halhost::NativeEncoding(format, encoding, why), row.Runs) << why;
        EXPECT_EQ(why.empty(), row.Runs) << why;
    }
}

}  // namespace
