// The IO side of the streamed clients (StreamedRecordSink::Store, StreamedPlaySource::Fill)
// allocates nothing: this binary replaces operator new and counts what the calling thread
// allocates while it plays the IO thread's part, through every path (blocks handed over, a
// gap, a skipped stretch of the sound, its end, a full ring).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "audio/AudioFile.hpp"
#include "audio/TestSound.hpp"
#include "io/AudioClients.hpp"
#include "support/TempFolder.hpp"

namespace
{

thread_local bool tCounting = false;
thread_local long tAllocations = 0;

}  // namespace

void* operator new(std::size_t size)
{
    if (tCounting)
        ++tAllocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace halhost
{
namespace
{

class Counting
{
public:
    Counting() { tAllocations = 0, tCounting = true; }
    ~Counting() { tCounting = false; }
    long Allocations() const { return tAllocations; }
};

TEST(StreamedIoAllocationTest, TheCountingSeesAnAllocation)
{
    Counting counting;
    // As a container growing on the IO path would (a call, which the compiler may not elide).
    void* p = ::operator new(64);
    ::operator delete(p);
    EXPECT_EQ(counting.Allocations(), 1);
}

TEST(StreamedIoAllocationTest, StoringAndFillingAllocateNothing)
{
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
    }
    EXPECT_EQ(allocations, 0);
    sink.Finish(false);
    EXPECT_GT(sink.Gaps().Count(), 0u);
}

}  // namespace
}  // namespace halhost
