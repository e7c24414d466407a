// tests/loop/LoopRingTest.cpp
// LoopRing on one thread: what each read returns after given writes, and what writes store.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "RingFrames.hpp"
#include "loop/LoopRing.hpp"

namespace quendrel::test
{
namespace
{

// No stamp can equal this value, since stamps hold whole numbers, and neither can silence, which
// is zero. A frame that ReadAt leaves untouched therefore fails the comparison instead of passing
// for silence.
constexpr float kSentinel = -123.25f;

// Sample times [From, To) expected to hold stamps of Generation; everything else silence.
struct Span
{
    std::int64_t From;
    std::int64_t To;
    // Spans may overlap, and the later one in the list wins. {50848, 100000} followed by {99000,
    // 99512, 2} expects generation 2 from 99000 to 99511 and generation 1 around it. A span with
    // From equal to To matches nothing.
    int Generation = 1;
};

// Reads [t, t + frames) into a buffer full of sentinels and checks every frame.
void ExpectRead(const LoopRing& ring,
                std::int64_t t,
                std::uint32_t frames,
                const std::vector<Span>& data,
                const std::string& context)
{
    // The widening comes before the doubling, so the size is not computed in 32 bits.
    std::vector<float> dest(static_cast<std::size_t>(frames) * 2, kSentinel);
    ring.ReadAt(t, frames, dest.data());
    std::int64_t wrong = 0;
    for (std::int64_t i = 0; i < frames; ++i)
    {
        const std::int64_t at = t + i;
        // Silence is the default, so a test has to list just the data it expects, and stale frames
        // outside those spans count as errors.
        StampedFrame expected{0.0f, 0.0f};
        for (const Span& s : data)
            if (at >= s.From && at < s.To)
                expected = Stamp(at, s.Generation);
        const StampedFrame got = FrameAt(dest, i);
        if (got == expected)
            continue;
        // Details stop after three frames because a wrong slot mapping can spoil thousands at
        // once. The counter keeps running, and the check after the loop reports the total.
        if (++wrong <= 3)
            ADD_FAILURE() << context << ": sample time " << at << " got (" << got.Time << ", "
                          << got.Generation << ") expected (" << expected.Time << ", "
                          << expected.Generation << ")";
    }
    EXPECT_EQ(0, wrong) << context << ": frames wrong in read of [" << t << ", " << t + frames
                        << ")";
}

TEST(LoopRingTest, FreshRingIsSilentAndAtZero)
{
    LoopRing ring;
    EXPECT_EQ(0, ring.WriteEnd());
    EXPECT_EQ(2u, ring.Channels);
    // With WriteEnd at 0 the readable window is [-49152, 0). Reads at -1 and -49152 thus reach
    // slots inside it, which must hold zeros, while the other times start ahead of the window or
    // before it.
    const std::int64_t times[] = {0,  1,      1000,   65535, 65536, std::int64_t{1} << 40,
                                  -1, -49152, -100000};
    for (std::int64_t t : times)
        ExpectRead(ring, t, 1024, {}, "fresh ring at " + std::to_string(t));
}

TEST(LoopRingTest, ReadsReturnOnlyTheReadableWindow)
{
    struct Row
    {
        const char* Name;
        std::int64_t WrittenFrom, WrittenTo;  // stamped, from a fresh ring
        std::int64_t ReadAt;
        std::uint32_t Frames;
        std::int64_t DataFrom, DataTo;  // what the read must return as data
    };
    // After writing up to 100000 the window starts at 100000 - 49152 = 50848. A read of [40000,
    // 60000) must therefore return silence up to 50847 and data from 50848 on. Rows with DataFrom
    // and DataTo both 0 expect silence throughout.
    const Row rows[] = {
        {"tail beyond WriteEnd", 0, 1000, 900, 200, 900, 1000},
        {"head older than window", 0, 100000, 40000, 20000, 50848, 60000},
        {"both edges", 0, 100000, 50000, 51000, 50848, 100000},
        {"exactly the window", 0, 100000, 50848, 49152, 50848, 100000},
        {"one frame past the old edge", 0, 100000, 50847, 2, 50848, 50849},
        {"ahead of the writer", 0, 100000, 100000, 512, 0, 0},
        {"older than the window", 0, 100000, 0, 512, 0, 0},
        {"across the last slot", 65000, 66000, 65500, 100, 65500, 65600},
        {"negative sample times", -1000, 1000, -1000, 2000, -1000, 1000},
        {"negative, partly before the data", -1000, 1000, -1500, 1000, -1000, -500},
    };
    for (const Row& r : rows)
    {
        // A new ring for each row keeps WriteEnd and leftover frames of one row from affecting the
        // next.
        LoopRing ring;
        WriteStamped(ring, r.WrittenFrom, r.WrittenTo);
        ExpectRead(ring, r.ReadAt, r.Frames, {{r.DataFrom, r.DataTo}}, r.Name);
    }
}

TEST(LoopRingTest, SlotIsTheLow16BitsOfTheSampleTime)
{
    struct Row
    {
        std::int64_t At;
        std::uint32_t Frames;
    };
    // Most rows cross the seam between slot 65535 and slot 0. The write at 65534 fills slots
    // 65534, 65535, 0 and 1, and the one at 131070 fills the same four a lap later.
    const Row rows[] = {{65534, 4}, {-1, 1}, {-3, 6}, {131070, 4}, {0, 3}};
    for (const Row& r : rows)
    {
        LoopRing ring;
        const std::vector<float> frames = StampedFrames(r.At, r.Frames);
        ring.WriteAt(r.At, r.Frames, frames.data());
        // The slots are inspected directly because a read back would also succeed with a different
        // mapping, as long as writer and reader agreed on it.
        for (std::int64_t i = 0; i < r.Frames; ++i)
            EXPECT_EQ(Stamp(r.At + i), SlotFrame(ring, LoopRing::SlotOf(r.At + i)))
                << "sample time " << r.At + i;
        ExpectRead(ring, r.At, r.Frames, {{r.At, r.At + r.Frames}},
                   "read back at " + std::to_string(r.At));
    }
    // Negative times need the low bits, not a signed remainder: -1 % 65536 is -1 in C++, whereas
    // the low 16 bits of -1 are 65535. Likewise -65535 + 65536 gives slot 1.
    EXPECT_EQ(65535u, LoopRing::SlotOf(-1));
    EXPECT_EQ(0u, LoopRing::SlotOf(65536));
    EXPECT_EQ(65534u, LoopRing::SlotOf(65534));
    EXPECT_EQ(1u, LoopRing::SlotOf(-65535));
}

TEST(LoopRingTest, LongWriteStoresEveryChunk)
{
    // One call; each 16384-frame chunk must see the previous one published, or it would take
    // itself for a jump ahead and clear what came before.
    LoopRing ring;
    // 40000 frames split into chunks of 16384, 16384 and 7232, so two chunk boundaries are
    // crossed.
    const std::vector<float> frames = StampedFrames(0, 40000);
    ring.WriteAt(0, 40000, frames.data());
    EXPECT_EQ(40000, ring.WriteEnd());
    ExpectRead(ring, 0, 40000, {{0, 40000}}, "40000 frames at 0");

    LoopRing longer;
    // This write is longer than the ring's 65536 slots, so its later chunks overwrite its earlier
    // ones. The slot check further down also covers [34464, 50848), which is still stored but too
    // old for ReadAt to return.
    const std::vector<float> more = StampedFrames(0, 100000);
    longer.WriteAt(0, 100000, more.data());
    EXPECT_EQ(100000, longer.WriteEnd());
    ExpectRead(longer, 0, 110000, {{50848, 100000}}, "100000 frames at 0");
    // Every slot holds its newest sample time.
    for (std::int64_t t = 100000 - LoopRing::RingFrames; t < 100000; ++t)
        ASSERT_EQ(Stamp(t), SlotFrame(longer, LoopRing::SlotOf(t))) << "sample time " << t;
}

TEST(LoopRingTest, JumpAheadClearsTheGap)
{
    struct Row
    {
        const char* Name;
        std::int64_t WrittenTo;  // stamped [0, WrittenTo) first
        std::int64_t WriteAt;
        std::uint32_t Frames;    // then stamped generation 2 here
        std::vector<Span> Data;  // the window afterwards
    };
    // In the jump from 50000 to 70000, times 65536 to 69999 share slots 0 to 4463 with times 0 to
    // 4463. Without clearing, a read there would return those old frames as current ones. Spans
    // may begin before the window, since ExpectRead looks up just the times it reads.
    const Row rows[] = {
        {"small gap", 1000, 1500, 512, {{0, 1000}, {1500, 2012, 2}}},
        {"gap into the window", 50000, 70000, 512, {{0, 50000}, {70000, 70512, 2}}},
        {"gap of the whole ring", 1000, 200000, 512, {{200000, 200512, 2}}},
        {"long write after a gap", 1000, 200000, 40000, {{200000, 240000, 2}}},
        {"gap of exactly one window", 49152, 98304, 16384, {{98304, 114688, 2}}},
    };
    for (const Row& r : rows)
    {
        LoopRing ring;
        WriteStamped(ring, 0, r.WrittenTo);
        const std::vector<float> frames = StampedFrames(r.WriteAt, r.Frames, 2);
        ring.WriteAt(r.WriteAt, r.Frames, frames.data());
        const std::int64_t end = r.WriteAt + r.Frames;
        EXPECT_EQ(end, ring.WriteEnd()) << r.Name;
        // The read covers exactly the window, so gap frames that no span names must come back as
        // zeros.
        ExpectRead(ring, end - LoopRing::ReadableFrames, LoopRing::ReadableFrames, r.Data, r.Name);
    }
}

TEST(LoopRingTest, JumpFarAheadLeavesOnlyTheNewChunk)
{
    // With WriteEnd 1000, a write at 200000 clears [134464, 200000): the whole storage.
    LoopRing ring;
    WriteStamped(ring, 0, 1000);
    const std::vector<float> frames = StampedFrames(200000, 256, 2);
    ring.WriteAt(200000, 256, frames.data());
    EXPECT_EQ(200256, ring.WriteEnd());
    // Walking a full ring of slots also checks the part older than the readable window. The range
    // starts at 134720, not 134464, because the new chunk reuses the slots of [134464, 134720).
    for (std::int64_t t = 200256 - LoopRing::RingFrames; t < 200256; ++t)
    {
        const StampedFrame expected = t >= 200000 ? Stamp(t, 2) : StampedFrame{0.0f, 0.0f};
        ASSERT_EQ(expected, SlotFrame(ring, LoopRing::SlotOf(t))) << "sample time " << t;
    }
}

TEST(LoopRingTest, OldChunksAreDroppedAndRecentOnesRewrittenInPlace)
{
    struct Row
    {
        const char* Name;
        std::int64_t WriteAt;
        std::uint32_t Frames;     // generation 2, after [0, 100000) of generation 1
        std::int64_t StoredFrom;  // first sample time the write stores; -1: none
        std::int64_t End;         // WriteEnd afterwards
        std::vector<Span> Data;   // the window afterwards
    };
    // A chunk is dropped or stored as a whole, depending on where it ends relative to 50848. The
    // write at 50000 ends at 50512 and is dropped; the one at 50400 ends at 50912 and is stored.
    // The long write at 30000 is judged per chunk: the first ends at 46384 and is dropped, and
    // storing begins there.
    const Row rows[] = {
        {"ends at the window's old edge: dropped", 50000, 512, -1, 100000, {{50848, 100000}}},
        {"ends inside the window: stored whole",
         50400,
         512,
         50400,
         100000,
         {{50848, 100000}, {50848, 50912, 2}}},
        {"rewrite of recent frames",
         99000,
         512,
         99000,
         100000,
         {{50848, 100000}, {99000, 99512, 2}}},
        {"rewrite running past WriteEnd",
         99500,
         1000,
         99500,
         100500,
         {{51348, 100000}, {99500, 100500, 2}}},
        {"long old write: first chunk dropped, the rest stored",
         30000,
         40000,
         46384,
         100000,
         {{50848, 100000}, {50848, 70000, 2}}},
    };
    for (const Row& r : rows)
    {
        LoopRing ring;
        WriteStamped(ring, 0, 100000);
        const std::vector<std::uint64_t> before = SnapshotSlots(ring);
        const std::vector<float> frames = StampedFrames(r.WriteAt, r.Frames, 2);
        ring.WriteAt(r.WriteAt, r.Frames, frames.data());
        EXPECT_EQ(r.End, ring.WriteEnd()) << r.Name;
        // The read extends 1000 frames past the window on both sides, where silence is expected
        // even if slots hold data.
        ExpectRead(ring, r.End - LoopRing::ReadableFrames - 1000, LoopRing::ReadableFrames + 2000,
                   r.Data, r.Name);
        if (r.StoredFrom < 0)
        {
            // Comparing the whole storage shows that a dropped write leaves even the slots outside
            // the window alone, which a read could not reveal.
            EXPECT_EQ(before, SnapshotSlots(ring)) << r.Name << ": slots changed";
            continue;
        }
        // This includes frames older than the window, such as 50400 to 50847, which are stored
        // although ReadAt silences them.
        for (std::int64_t t = r.StoredFrom; t < r.WriteAt + r.Frames; ++t)
            ASSERT_EQ(Stamp(t, 2), SlotFrame(ring, LoopRing::SlotOf(t)))
                << r.Name << ": sample time " << t;
    }
}

TEST(LoopRingTest, FloatsComeBackBitForBit)
{
    const std::uint32_t patterns[] = {
        0x7fc00000u,  // quiet NaN
        0x7fc12345u,  // quiet NaN with payload
        0xffa00001u,  // negative signalling NaN with payload
        0x7f800001u,  // signalling NaN, smallest payload
        0x00000001u,  // smallest denormal
        0x807fffffu,  // largest negative denormal
        0x80000000u,  // -0.0
        0x7f800000u,  // +inf
        0x3f800001u,  // just above 1.0
        0x4b000000u,  // 2^23
        0xc2c80000u,  // -100.0: far beyond full scale
    };
    constexpr std::uint32_t kFrames = sizeof patterns / sizeof patterns[0];
    std::vector<float> source(kFrames * 2);
    for (std::uint32_t i = 0; i < kFrames; ++i)
    {
        std::memcpy(&source[2 * i], &patterns[i], 4);
        // The second channel takes the patterns in reverse order, so swapped channels show up in
        // each frame except the middle one, where both hold the same pattern.
        std::memcpy(&source[2 * i + 1], &patterns[kFrames - 1 - i], 4);
    }
    // The writes at 65530 and -5 make the 11 frames wrap from slot 65535 to slot 0.
    for (std::int64_t at : {std::int64_t{1000}, std::int64_t{65530}, std::int64_t{-5}})
    {
        LoopRing ring;
        ring.WriteAt(at, kFrames, source.data());
        std::vector<float> dest(kFrames * 2, kSentinel);
        ring.ReadAt(at, kFrames, dest.data());
        // Bytes are compared because a NaN never equals itself as a float, and -0.0 equals 0.0,
        // which would hide a lost sign.
        EXPECT_EQ(0, std::memcmp(source.data(), dest.data(), source.size() * sizeof(float)))
            << "at " << at;
    }
}

TEST(LoopRingTest, ReadsChangeNothing)
{
    LoopRing ring;
    WriteStamped(ring, 0, 100000);
    WriteStamped(ring, 99000, 99512, 2);
    const std::vector<std::uint64_t> before = SnapshotSlots(ring);
    struct Read
    {
        std::int64_t At;
        std::uint32_t Frames;
    };
    const Read reads[] = {{0, 512},       {50000, 51000}, {65500, 100}, {99000, 512},
                          {100000, 4096}, {-10, 20},      {99999, 0},   {std::int64_t{1} << 40, 8}};
    // The second pass runs the same reads again, after all of them have had a chance to disturb
    // the ring.
    for (int pass = 0; pass < 2; ++pass)
        for (const Read& r : reads)
        {
            // One extra frame of sentinels follows the requested range to catch an overrun. It
            // also keeps the buffer non-empty for the read of zero frames.
            std::vector<float> dest(static_cast<std::size_t>(r.Frames) * 2 + 2, kSentinel);
            ring.ReadAt(r.At, r.Frames, dest.data());
            // Nothing beyond the request is touched.
            EXPECT_EQ(kSentinel, dest[dest.size() - 2]) << "read at " << r.At;
            EXPECT_EQ(kSentinel, dest[dest.size() - 1]) << "read at " << r.At;
        }
    EXPECT_EQ(100000, ring.WriteEnd());
    EXPECT_EQ(before, SnapshotSlots(ring));
    // The same read twice returns the same frames.
    ExpectRead(ring, 50848, 49152, {{50848, 100000}, {99000, 99512, 2}}, "after the reads");
}

TEST(LoopRingTest, ZeroFramesDoNothing)
{
    LoopRing ring;
    WriteStamped(ring, 0, 1000);
    const std::vector<std::uint64_t> before = SnapshotSlots(ring);
    const float unused[2] = {1.0f, 2.0f};
    // Not even the gap a write this far ahead would otherwise clear.
    ring.WriteAt(std::int64_t{1} << 30, 0, unused);
    // This position lies inside the written data, so a stray store of the non-zero source would
    // alter the snapshot.
    ring.WriteAt(500, 0, unused);
    EXPECT_EQ(1000, ring.WriteEnd());
    EXPECT_EQ(before, SnapshotSlots(ring));

    float dest[2] = {kSentinel, kSentinel};
    // The positions lie before the window, inside it, exactly at WriteEnd and far ahead. A read
    // that filled in silence without regard to the count would overwrite the sentinels.
    for (std::int64_t at : {std::int64_t{-100000}, std::int64_t{0}, std::int64_t{500},
                            std::int64_t{1000}, std::int64_t{1} << 30})
    {
        ring.ReadAt(at, 0, dest);
        EXPECT_EQ(kSentinel, dest[0]) << "read at " << at;
        EXPECT_EQ(kSentinel, dest[1]) << "read at " << at;
    }
}

}  // namespace
}  // namespace quendrel::test
