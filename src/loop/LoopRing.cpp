// src/loop/LoopRing.cpp
// The ring's lock-free protocol. The writer publishes WriteEnd after each chunk; a reader loads
// it before and after its copy and silences whatever the writer may have overwritten meanwhile.
// That check is only sound with the ordering of a seqlock:
//   writer: publish WriteEnd (release), release fence, then the next chunk's slot stores;
//   reader: slot loads, acquire fence, then the second load of WriteEnd.
// So a reader whose copy saw a frame of a newer chunk also sees the WriteEnd published before
// that chunk, and silences the frame. Slots are moved as relaxed 64-bit atomics (plain moves on
// the machine), which keeps the racing copies well defined; memcpy would not be.
#include "loop/LoopRing.hpp"

#include <algorithm>
#include <cstring>

namespace quendrel
{

namespace
{

constexpr std::int64_t kSlotMask = LoopRing::RingFrames - 1;

// ThreadSanitizer does not model fences (GCC warns about them under it), so its builds give each
// slot access the ordering the fences would lend it: release stores, acquire loads. That is
// stronger, so the protocol holds just the same; elsewhere relaxed moves and two fences do it.
#if defined(__SANITIZE_THREAD__)
#define QUENDREL_RING_ORDERED_SLOTS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUENDREL_RING_ORDERED_SLOTS 1
#endif
#endif

#ifdef QUENDREL_RING_ORDERED_SLOTS
constexpr std::memory_order kSlotStore = std::memory_order_release;
constexpr std::memory_order kSlotLoad = std::memory_order_acquire;
void ReleaseFence() noexcept {}
void AcquireFence() noexcept {}
#else
constexpr std::memory_order kSlotStore = std::memory_order_relaxed;
constexpr std::memory_order kSlotLoad = std::memory_order_relaxed;
void ReleaseFence() noexcept
{
    std::atomic_thread_fence(std::memory_order_release);
}
void AcquireFence() noexcept
{
    std::atomic_thread_fence(std::memory_order_acquire);
}
#endif

std::uint64_t FrameBits(const float* frame) noexcept
{
    std::uint64_t bits;
    std::memcpy(&bits, frame, sizeof bits);
    return bits;
}

void PutFrameBits(float* frame, std::uint64_t bits) noexcept
{
    std::memcpy(frame, &bits, sizeof bits);
}

// Real-time. Moves count frames from source into consecutive slots (no wrap inside).
// Unrolled: the relaxed stores cannot be merged, so fewer loop branches is what is left to win.
void StoreFrames(LoopRing::Frame* slots, const float* source, std::int64_t count) noexcept
{
    std::int64_t i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const std::uint64_t a = FrameBits(source + 2 * i);
        const std::uint64_t b = FrameBits(source + 2 * i + 2);
        const std::uint64_t c = FrameBits(source + 2 * i + 4);
        const std::uint64_t d = FrameBits(source + 2 * i + 6);
        slots[i].store(a, kSlotStore);
        slots[i + 1].store(b, kSlotStore);
        slots[i + 2].store(c, kSlotStore);
        slots[i + 3].store(d, kSlotStore);
    }
    for (; i < count; ++i)
        slots[i].store(FrameBits(source + 2 * i), kSlotStore);
}

// Real-time. Moves count frames from consecutive slots (no wrap inside) into dest.
void LoadFrames(const LoopRing::Frame* slots, float* dest, std::int64_t count) noexcept
{
    std::int64_t i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const std::uint64_t a = slots[i].load(kSlotLoad);
        const std::uint64_t b = slots[i + 1].load(kSlotLoad);
        const std::uint64_t c = slots[i + 2].load(kSlotLoad);
        const std::uint64_t d = slots[i + 3].load(kSlotLoad);
        PutFrameBits(dest + 2 * i, a);
        PutFrameBits(dest + 2 * i + 2, b);
        PutFrameBits(dest + 2 * i + 4, c);
        PutFrameBits(dest + 2 * i + 6, d);
    }
    for (; i < count; ++i)
        PutFrameBits(dest + 2 * i, slots[i].load(kSlotLoad));
}

// Real-time. Zeroes count consecutive slots (no wrap inside).
void ClearSlots(LoopRing::Frame* slots, std::int64_t count) noexcept
{
    for (std::int64_t i = 0; i < count; ++i)
        slots[i].store(0, kSlotStore);
}

// Real-time. Zeroes dest frames [first, last).
void SilenceFrames(float* dest, std::int64_t first, std::int64_t last) noexcept
{
    if (last > first)
        std::memset(dest + 2 * first, 0, static_cast<std::size_t>(last - first) * 8);
}

}  // namespace

// make_unique value-initialises every frame to zero: a fresh ring is silence.
LoopRing::LoopRing() : slots_(std::make_unique<Frame[]>(RingFrames)) {}

void LoopRing::WriteAt(std::int64_t sampleTime, std::uint32_t frames, const float* source) noexcept
{
    // Stores one chunk at p, at most two block moves (wrap at the last slot).
    auto store = [this](std::int64_t p, std::int64_t n, const float* from) noexcept
    {
        const std::int64_t slot = p & kSlotMask;
        const std::int64_t first = std::min(n, RingFrames - slot);
        StoreFrames(&slots_[slot], from, first);
        if (n > first)
            StoreFrames(&slots_[0], from + 2 * first, n - first);
    };
    // Publishes a new WriteEnd; the fence keeps every later slot store behind it for a reader
    // that pairs it with its acquire fence.
    auto publish = [this](std::int64_t end) noexcept
    {
        writeEnd_.store(end, std::memory_order_release);
        ReleaseFence();
    };

    std::int64_t p = sampleTime;
    std::int64_t left = frames;
    while (left > 0)
    {
        const std::int64_t n = std::min(left, WriteChunkFrames);
        // The writer is WriteEnd's only storer, so its own last value is what it loads.
        std::int64_t w = writeEnd_.load(std::memory_order_relaxed);
        const std::int64_t end = p + n;
        if (p > w)
        {
            // Clear the gap first, or audio from before the pause stays readable.
            for (std::int64_t g = std::max(w, p - RingFrames); g < p;)
            {
                const std::int64_t slot = g & kSlotMask;
                const std::int64_t piece = std::min(RingFrames - slot, p - g);
                ClearSlots(&slots_[slot], piece);
                g += piece;
            }
            // Move the window up to the chunk before storing it: its slots may still hold
            // readable frames of earlier sample times, and readers must see them go.
            publish(p);
            w = p;
        }
        else if (end <= w - ReadableFrames)
        {
            // Wholly older than the window: nobody can read it any more.
            source += 2 * n;
            p = end;
            left -= n;
            continue;
        }
        store(p, n, source);
        if (end > w)
            publish(end);
        source += 2 * n;
        p = end;
        left -= n;
    }
}

void LoopRing::ReadAt(std::int64_t sampleTime, std::uint32_t frames, float* dest) const noexcept
{
    const std::int64_t w = writeEnd_.load(std::memory_order_acquire);
    const std::int64_t lo = w - ReadableFrames;
    const std::int64_t end = sampleTime + frames;
    const std::int64_t from = std::max(sampleTime, lo);
    const std::int64_t to = std::min(end, w);
    if (to - from <= 0)
    {
        SilenceFrames(dest, 0, frames);
        return;
    }
    SilenceFrames(dest, 0, from - sampleTime);

    const std::int64_t count = to - from;
    const std::int64_t slot = from & kSlotMask;
    const std::int64_t first = std::min(count, RingFrames - slot);
    float* out = dest + 2 * (from - sampleTime);
    LoadFrames(&slots_[slot], out, first);
    if (count > first)
        LoadFrames(&slots_[0], out + 2 * first, count - first);

    SilenceFrames(dest, to - sampleTime, frames);

    // Pairs with the writer's fence after each publish: if the copy saw a newer chunk's frame,
    // this load sees the WriteEnd that moved the window past the slot it came from.
    AcquireFence();
    const std::int64_t lo2 = writeEnd_.load(std::memory_order_relaxed) - ReadableFrames;
    if (lo2 > from)
        SilenceFrames(dest, from - sampleTime, std::min(lo2, to) - sampleTime);
}

}  // namespace quendrel
