/*
 * Decides whether a stream's PCM layout can be handled, then converts its samples to and from
 * 32-bit floats inside a single buffer. The encoding NativeEncoding reports selects the loop in
 * both conversions, and StreamBufferBytes gives the room the wider form needs, without which
 * converting in place would run past the end. Float32 matches neither branch, so those samples
 * pass through unchanged and unclamped.
 */
#include "audio/StreamFormat.hpp"

#include <algorithm>
#include <cstring>

namespace halhost
{

// `encoding` is written only on success and `why` only on failure.
bool NativeEncoding(const AudioStreamBasicDescription& f,
                    SampleEncoding& encoding,
                    std::string& why)
{
    const bool packedInterleaved = (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0 &&
                                   f.mFramesPerPacket == 1 && f.mChannelsPerFrame > 0;
    if (f.mFormatID != kAudioFormatLinearPCM || !packedInterleaved ||
        (f.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0)
    {
        why = "only interleaved native-endian linear PCM is supported";
        return false;
    }
    // Buffers are sized from the channel count: a count no device has is refused, not allocated.
    if (f.mChannelsPerFrame > kMostStreamChannels)
    {
        why = std::to_string(f.mChannelsPerFrame) + " channels; at most " +
              std::to_string(kMostStreamChannels) + " are supported";
        return false;
    }
    const bool isFloat = (f.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
    const std::uint32_t bytes = f.mBitsPerChannel / 8;
    // Refuses padded samples: 24 bits in 4-byte slots, stereo, gives 3 * 2 = 6 against 8 bytes a
    // frame. The 64-bit product cannot wrap into a false match.
    if (f.mBytesPerFrame != std::uint64_t{bytes} * f.mChannelsPerFrame)
    {
        why = "frames are not packed";
        return false;
    }
    if (isFloat && f.mBitsPerChannel == 32)
        encoding = SampleEncoding::Float32;
    else if (!isFloat && f.mBitsPerChannel == 16)
        encoding = SampleEncoding::Int16;
    else if (!isFloat && f.mBitsPerChannel == 32)
        encoding = SampleEncoding::Int32;
    else
    {
        why = std::to_string(f.mBitsPerChannel) + "-bit " + (isFloat ? "float" : "integer") +
              " samples are not supported";
        return false;
    }
    return true;
}

std::size_t StreamBufferBytes(const AudioStreamBasicDescription& f, std::uint32_t frames)
{
    const std::size_t native = f.mBytesPerFrame;
    // For 16-bit stereo the floats are wider: 8 bytes a frame against 4, so 512 frames take 4096
    // bytes.
    const std::size_t canonical = 4u * f.mChannelsPerFrame;
    return static_cast<std::size_t>(frames) * std::max(native, canonical);
}

void NativeToCanonical(SampleEncoding encoding, void* buffer, std::size_t samples) noexcept
{
    auto* out = static_cast<float*>(buffer);
    if (encoding == SampleEncoding::Int16)
    {
        // Backwards, so the wider floats never overwrite samples not yet read.
        const auto* in = static_cast<const std::int16_t*>(buffer);
        for (std::size_t i = samples; i-- > 0;)
            out[i] = static_cast<float>(in[i]) / 32768.0f;
    }
    else if (encoding == SampleEncoding::Int32)
    {
        const auto* in = static_cast<const std::int32_t*>(buffer);
        // Both forms are 4 bytes wide, so forward order is fine here.
        for (std::size_t i = 0; i < samples; ++i)
            out[i] = static_cast<float>(static_cast<double>(in[i]) / 2147483648.0);
    }
}

void CanonicalToNative(SampleEncoding encoding, void* buffer, std::size_t samples) noexcept
{
    const auto* in = static_cast<const float*>(buffer);
    if (encoding == SampleEncoding::Int16)
    {
        auto* out = static_cast<std::int16_t*>(buffer);
        // Forwards this time: the 2-byte write at 2i never passes the 4-byte read at 4i.
        for (std::size_t i = 0; i < samples; ++i)
        {
            // Scaling by 32767 keeps +1.0 within 16 bits; the cast then drops the fraction, so 0.5
            // gives 16383.
            const float v = std::clamp(in[i], -1.0f, 1.0f) * 32767.0f;
            out[i] = static_cast<std::int16_t>(v);
        }
    }
    else if (encoding == SampleEncoding::Int32)
    {
        auto* out = static_cast<std::int32_t*>(buffer);
        for (std::size_t i = 0; i < samples; ++i)
        {
            // In double because a float cannot hold 2147483647: it would round up to 2147483648,
            // which overflows the cast.
            const double v = std::clamp(static_cast<double>(in[i]), -1.0, 1.0) * 2147483647.0;
            out[i] = static_cast<std::int32_t>(v);
        }
    }
}

}  // namespace halhost
