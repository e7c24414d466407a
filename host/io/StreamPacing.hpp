// StreamPacing: the ring size the streamed clients' disk threads share (they wait on a Doorbell,
// not on a poll).
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace halhost
{

// About two seconds of audio in flight, never fewer than 16 blocks, and never more than 64 MiB
// whatever rate or channel count a device claims.
inline std::size_t RingBlocks(double rate, std::uint32_t blockFrames, std::uint32_t channels)
{
    constexpr double kMostBytes = 64.0 * 1024 * 1024;
    const double blockBytes = static_cast<double>(blockFrames) * channels * sizeof(float);
    const double wanted = std::ceil(2.0 * (rate > 0 ? rate : 48000.0) / blockFrames);
    return static_cast<std::size_t>(std::max(16.0, std::min(wanted, kMostBytes / blockBytes)));
}

}  // namespace halhost
