// src/loop/LoopRing.hpp
// LoopRing: the most recent audio of one loopback pair, addressed by sample time.
// One writer (the output device's IO thread), any number of readers (input devices' IO threads);
// they share no lock and exchange nothing but the atomic WriteEnd. Nothing here blocks.
//
// Who may call: RingWriter calls WriteAt, RingReader calls ReadAt; tests and benches too.
// Frames are 2 interleaved 32-bit floats (8 bytes), the devices' stream layout.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace quendrel
{

class LoopRing
{
public:
    // Capacity in frames; a power of two, so a slot is the low 16 bits of a sample time.
    static constexpr std::int64_t RingFrames = 65536;
    // The readable window: sample times [WriteEnd - ReadableFrames, WriteEnd).
    static constexpr std::int64_t ReadableFrames = 49152;
    // The largest piece stored in one step: the guard band behind the window.
    static constexpr std::int64_t WriteChunkFrames = RingFrames - ReadableFrames;
    static_assert(WriteChunkFrames == 16384, "a chunk must fit the guard band exactly");

    // One slot holds one whole frame (both channels, bit for bit) as a 64-bit atomic, so a
    // reader racing the writer gets either the old or the new frame, never a torn or undefined
    // one. Relaxed loads and stores of it compile to plain 64-bit moves.
    using Frame = std::atomic<std::uint64_t>;
    static_assert(Frame::is_always_lock_free, "the audio path needs lock-free 64-bit atomics");

    // Samples per frame; the 64-bit slots above fix it at 2.
    static constexpr std::uint32_t Channels = 2;

    LoopRing();
    LoopRing(const LoopRing&) = delete;
    LoopRing& operator=(const LoopRing&) = delete;

    // Slot of a sample time: its low 16 bits in two's complement (-1 is slot 65535).
    static constexpr std::uint32_t SlotOf(std::int64_t sampleTime) noexcept
    {
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(sampleTime) &
                                          static_cast<std::uint64_t>(RingFrames - 1));
    }

    // Real-time. Stores frames × Channels floats of source as the frames of sample times
    // [sampleTime, sampleTime + frames), in chunks of at most WriteChunkFrames, publishing
    // WriteEnd after each. Frames older than the window are dropped; a jump ahead clears the
    // frames in between to silence. Only the ring's one writer may call it.
    void WriteAt(std::int64_t sampleTime, std::uint32_t frames, const float* source) noexcept;

    // Real-time. Fills frames × Channels floats of dest: each frame gets the data stored for
    // its own sample time, or zeros when that sample time is not readable. Changes nothing.
    void ReadAt(std::int64_t sampleTime, std::uint32_t frames, float* dest) const noexcept;

    // Real-time. Sample time one past the newest published frame; never decreases; 0 when
    // created.
    std::int64_t WriteEnd() const noexcept { return writeEnd_.load(std::memory_order_acquire); }

    // For tests: the 64 bits slot s holds (a frame's two floats, bit for bit).
    std::uint64_t SlotBits(std::uint32_t slot) const noexcept
    {
        return slots_[slot].load(std::memory_order_relaxed);
    }

private:
    // RingFrames slots, zero when created; slot s holds the frame of the sample times t with
    // t mod RingFrames == s. Allocated once here, never on the audio path.
    std::unique_ptr<Frame[]> slots_;
    std::atomic<std::int64_t> writeEnd_{0};  // see WriteEnd()
};

}  // namespace quendrel
