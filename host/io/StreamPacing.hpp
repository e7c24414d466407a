// StreamPacing: the sizes and polling pace the streamed clients' disk threads share.
#pragma once
#include <algorithm>
#include <chrono>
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

// How long a reader or writer thread sleeps when it has nothing to do, and how long the
// virtual-time scheduler waits between looks.
constexpr auto kIdlePoll = std::chrono::milliseconds(2);
constexpr auto kReadyPoll = std::chrono::microseconds(100);

}  // namespace halhost
