// The IO side of the streamed clients (StreamedRecordSink::Store, StreamedPlaySource::Fill)
// allocates and locks nothing: this binary replaces the allocation and lock functions
// (support/RtInterpose) and counts what the calling thread does while it plays the IO thread's
// part, through every path (blocks handed over, a
// gap, a skipped stretch of the sound, its end, a full ring).
#include <gtest/gtest.h>

#include "audio/AudioFile.hpp"
#include "audio/TestSound.hpp"
#include "io/StreamedPlaySource.hpp"
#include "io/StreamedRecordSink.hpp"
#include "support/RtTally.hpp"
#include "support/TempFolder.hpp"

namespace halhost
{
namespace
{

// Counts what the calling thread allocates and locks while it lives (support/RtTally).
class Counting
{
public:
    Counting() : tally_(rttest::ThisThreadTally())
    {
        *tally_ = rttest::ThreadTally{};
        rttest::OpenWindow(tally_);
    }
    ~Counting() { rttest::CloseWindow(); }
    long Allocations() const
    {
        rttest::CommitWindow();
        return tally_->Allocations;
    }
    long Locks() const
    {
        rttest::CommitWindow();
        // A shared-mutex lock in the host's own streaming code would be one of ours too.
        return tally_->MutexLocks + tally_->OtherLocks + tally_->SharedMutexLocks;
    }

private:
    rttest::ThreadTally* tally_;
};

TEST(StreamedIoAllocationTest, TheCountingSeesAnAllocation)
{
    if (!rttest::Interposed())
        GTEST_SKIP() << "a sanitizer's runtime owns the allocation functions";
    Counting counting;
    // As a container growing on the IO path would (a call, which the compiler may not elide).
    void* p = ::operator new(64);
    ::operator delete(p);
    EXPECT_EQ(counting.Allocations(), 1);
}

TEST(StreamedIoAllocationTest, StoringAndFillingAllocateNothing)
{
    if (!rttest::Interposed())
        GTEST_SKIP() << "a sanitizer's runtime owns the allocation functions";
    quendrel::test::TempFolder folder;
    constexpr std::uint32_t kB = 256;
    WriteWavFile(folder / "in.wav", MakeTestSound(48000, 0.5, 3, false));
    StreamedPlaySource source(std::make_unique<SoundReader>(folder / "in.wav", 48000), kB, 48000);
    StreamedRecordSink sink(
        std::make_unique<RecordingFile>(folder / "out.wav", 48000, 2, SampleEncoding::Float32), -1,
        kB, 48000);
    std::vector<float> buffer(kB * 2, 0.25f);
    source.WaitReady();
    long allocations = 0;
    long locks = 0;
    {
        Counting counting;
        for (std::int64_t cycle = -2; cycle < 200; ++cycle)
        {
            if (cycle >= 20 && cycle < 30)
                continue;  // skipped cycles: a gap in the recording, a stretch of the sound passed
            source.Fill(cycle * kB, kB, 2, buffer.data());
            sink.Store(cycle * kB, kB, 2, buffer.data());
            if (cycle > 0)
                sink.Store(cycle * kB, kB, 2, buffer.data());  // already stored: dropped
        }
        // Far more than the ring holds, faster than any writer: full-ring drops, not waits.
        for (std::int64_t cycle = 200; cycle < 20000; ++cycle)
            sink.Store(cycle * kB, kB, 1, buffer.data());
        allocations = counting.Allocations();
        locks = counting.Locks();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(locks, 0);
    sink.Finish(false);
    EXPECT_GT(sink.Gaps().Count(), 0u);
}

}  // namespace
}  // namespace halhost
