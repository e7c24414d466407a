// tests/loop/LoopRingStressTest.cpp
// One writer and several readers on one ring at once, as two devices' IO threads would be.
// Every frame's 64 bits are derived from its own sample time, so a reader can check each frame
// it gets: its own sample time's value, or silence. Anything else is audio from another time.
// The run is bounded by frame counts; it is sized to stay short under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "loop/LoopRing.hpp"

namespace quendrel
{
namespace
{

constexpr bool kUnderTsan = std::string_view(QUENDREL_SANITIZER) == "tsan";
constexpr std::int64_t kFramesPerReader = kUnderTsan ? 12'000'000 : 150'000'000;
constexpr std::uint64_t kSeed = 0x5eed'1009;

// The frame stored for sample time t: never 0, so it cannot pass for silence.
std::uint64_t ValueOf(std::int64_t t)
{
    std::uint64_t z = static_cast<std::uint64_t>(t) + 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    return z == 0 ? 1 : z;
}

std::int64_t Uniform(std::mt19937_64& rng, std::int64_t lo, std::int64_t hi)
{
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
}

// The writer: cycles of random sizes, mostly in order, with jumps ahead, backward rewrites,
// long writes and short gaps mixed in. Runs until every reader is done.
void RunWriter(LoopRing& ring, const std::atomic<int>& readersLeft, std::int64_t& framesWritten)
{
    std::mt19937_64 rng(kSeed);
    std::vector<float> source(40000 * 2);
    std::int64_t next = 0;  // where the in-order run continues
    while (readersLeft.load(std::memory_order_acquire) > 0)
    {
        std::int64_t at = next;
        std::int64_t frames = Uniform(rng, 1, 4096);
        const std::int64_t pick = Uniform(rng, 0, 99);
        if (pick < 10)
            at = next + Uniform(rng, 16384, 65535);  // jump ahead into the readable window's slots
        else if (pick < 20)
            at = next - Uniform(rng, 1, LoopRing::RingFrames + 16384);  // rewrite or drop
        else if (pick < 25)
            frames = Uniform(rng, 16385, 40000);  // several chunks in one call
        else if (pick < 30)
            at = next + Uniform(rng, 1, 16383);  // short pause
        for (std::int64_t i = 0; i < frames; ++i)
        {
            const std::uint64_t bits = ValueOf(at + i);
            std::memcpy(&source[2 * i], &bits, sizeof bits);
        }
        ring.WriteAt(at, static_cast<std::uint32_t>(frames), source.data());
        next = std::max(next, at + frames);
        framesWritten += frames;
    }
}

enum class ReaderKind
{
    InStep,   // the newest frames, as a paired input device running with its output
    Lagging,  // near the window's old edge, where the writer's next chunks land
    Ahead,    // at and beyond WriteEnd
    Wide,     // long reads across the window
};

struct ReaderTally
{
    std::int64_t Good = 0;
    std::int64_t Silent = 0;
    std::int64_t Foreign = 0;
    std::int64_t FirstForeignAt = 0;
};

ReaderTally RunReader(const LoopRing& ring, ReaderKind kind, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::vector<float> dest(LoopRing::ReadableFrames * 2);
    ReaderTally tally;
    // Start with the writer, so a starved writer thread cannot leave the readers nothing to check.
    while (ring.WriteEnd() == 0)
        std::this_thread::yield();
    for (std::int64_t done = 0; done < kFramesPerReader;)
    {
        // Aim where this kind of reader reads; the check below does not depend on it.
        const std::int64_t w = ring.WriteEnd();
        std::int64_t frames = Uniform(rng, 1, 4096);
        std::int64_t at = 0;
        switch (kind)
        {
            case ReaderKind::InStep:
                at = w - frames - Uniform(rng, 0, 512);
                break;
            case ReaderKind::Lagging:
                at = w - LoopRing::ReadableFrames + Uniform(rng, -frames, 2048);
                break;
            case ReaderKind::Ahead:
                at = w + Uniform(rng, -1024, 4096);
                break;
            case ReaderKind::Wide:
                frames = Uniform(rng, 4096, LoopRing::ReadableFrames);
                at = w - LoopRing::ReadableFrames +
                     Uniform(rng, 0, LoopRing::ReadableFrames - frames);
                break;
        }
        ring.ReadAt(at, static_cast<std::uint32_t>(frames), dest.data());
        for (std::int64_t i = 0; i < frames; ++i)
        {
            std::uint64_t bits;
            std::memcpy(&bits, &dest[2 * i], sizeof bits);
            if (bits == 0)
                ++tally.Silent;
            else if (bits == ValueOf(at + i))
                ++tally.Good;
            else if (tally.Foreign++ == 0)
                tally.FirstForeignAt = at + i;
        }
        done += frames;
    }
    return tally;
}

TEST(LoopRingStressTest, ReadersGetTheirOwnSampleTimesOrSilence)
{
    LoopRing ring;
    const ReaderKind kinds[] = {ReaderKind::InStep, ReaderKind::Lagging, ReaderKind::Ahead,
                                ReaderKind::Wide};
    const char* names[] = {"in step", "lagging", "ahead", "wide"};
    constexpr int kReaders = sizeof kinds / sizeof kinds[0];

    std::atomic<int> readersLeft{kReaders};
    std::int64_t framesWritten = 0;
    ReaderTally tallies[kReaders];
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
        readers.emplace_back(
            [&, r]
            {
                tallies[r] = RunReader(ring, kinds[r], kSeed + 1 + r);
                readersLeft.fetch_sub(1, std::memory_order_release);
            });
    std::thread writer([&] { RunWriter(ring, readersLeft, framesWritten); });
    for (std::thread& t : readers)
        t.join();
    writer.join();

    for (int r = 0; r < kReaders; ++r)
    {
        const ReaderTally& t = tallies[r];
        EXPECT_EQ(0, t.Foreign) << names[r] << " reader got " << t.Foreign
                                << " frames of other sample times, first at " << t.FirstForeignAt
                                << " (good " << t.Good << ", silent " << t.Silent << ")";
        RecordProperty(std::string(names[r]) + "_good", std::to_string(t.Good));
    }
    // The run must have exercised real data, or a ring returning only silence would pass.
    EXPECT_GT(tallies[0].Good, kFramesPerReader / 100) << "in-step reader saw too little data";
    EXPECT_GT(tallies[3].Good, kFramesPerReader / 100) << "wide reader saw too little data";
    EXPECT_GT(framesWritten, 0);
}

}  // namespace
}  // namespace quendrel
