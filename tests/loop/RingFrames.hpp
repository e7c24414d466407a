// tests/loop/RingFrames.hpp
// Test frames that name their own sample time, so a frame from the wrong slot shows itself.
// Channel 0 is the sample time (exact as a float below 2^24), channel 1 a generation tag,
// never 0, so no stamped frame looks like silence and a rewrite differs from the original.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "loop/LoopRing.hpp"

namespace quendrel::test
{

struct StampedFrame
{
    float Time;
    float Generation;
    bool operator==(const StampedFrame&) const = default;
};

inline StampedFrame Stamp(std::int64_t t, int generation = 1)
{
    return {static_cast<float>(t), static_cast<float>(generation)};
}

// frames stamped for sample times [t, t + n).
inline std::vector<float> StampedFrames(std::int64_t t, std::int64_t n, int generation = 1)
{
    std::vector<float> out(static_cast<std::size_t>(n) * 2);
    for (std::int64_t i = 0; i < n; ++i)
    {
        const StampedFrame f = Stamp(t + i, generation);
        out[2 * i] = f.Time;
        out[2 * i + 1] = f.Generation;
    }
    return out;
}

// Writes stamped frames for [from, to) in 512-frame cycles, as an output device would.
inline void WriteStamped(LoopRing& ring, std::int64_t from, std::int64_t to, int generation = 1)
{
    for (std::int64_t t = from; t < to; t += 512)
    {
        const std::int64_t n = std::min<std::int64_t>(512, to - t);
        const std::vector<float> frames = StampedFrames(t, n, generation);
        ring.WriteAt(t, static_cast<std::uint32_t>(n), frames.data());
    }
}

inline StampedFrame FrameAt(const std::vector<float>& buffer, std::int64_t i)
{
    return {buffer[2 * i], buffer[2 * i + 1]};
}

inline StampedFrame SlotFrame(const LoopRing& ring, std::uint32_t slot)
{
    const std::uint64_t bits = ring.SlotBits(slot);
    StampedFrame f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline std::vector<std::uint64_t> SnapshotSlots(const LoopRing& ring)
{
    std::vector<std::uint64_t> slots(LoopRing::RingFrames);
    for (std::int64_t s = 0; s < LoopRing::RingFrames; ++s)
        slots[s] = ring.SlotBits(static_cast<std::uint32_t>(s));
    return slots;
}

}  // namespace quendrel::test
