/*
 * Passes a sound from a reader thread to the IO side through a ring of blocks. ReadLoop fills free
 * blocks and pushes them; Fill takes them from the other end, matching them to the requested
 * frames by their offsets. One doorbell wakes the reader when there is room, the other wakes
 * WaitReady when blocks arrive or reading ends. The reader's results are published through ended_.
 */
#include "io/StreamedPlaySource.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "io/StreamPacing.hpp"

namespace halhost
{

// The base class gets the rate but no samples, since Fill is overridden. frames_ is read through
// reader_, so reader_ must stay declared before it.
StreamedPlaySource::StreamedPlaySource(std::unique_ptr<SoundReader> reader,
                                       std::uint32_t blockFrames,
                                       double rate)
    : PlaySource(StereoAudio{rate, {}}),
      reader_(std::move(reader)),
      frames_(reader_->Frames()),
      ring_(std::make_unique<BlockRing>(RingBlocks(rate, blockFrames, 2), 2u * blockFrames)),
      gaps_(std::make_unique<GapLog>())
{
    // Started last, when the members ReadLoop uses are all constructed.
    thread_ = std::thread([this] { ReadLoop(); });
}

StreamedPlaySource::~StreamedPlaySource()
{
    stop_.store(true, std::memory_order_release);
    // The reader may be parked on a full ring, so it must be rung to notice the stop flag.
    work_.Ring();
    if (thread_.joinable())
        thread_.join();
}

void StreamedPlaySource::ReadLoop()
{
    std::int64_t produced = 0;
    const auto blockFrames = static_cast<std::uint32_t>(ring_->BlockFloats() / 2);
    try
    {
        while (!stop_.load(std::memory_order_acquire))
        {
            BlockRing::Block* block = ring_->Front();
            if (block == nullptr)
            {
                // Refilled in bursts: the IO side rings once half the ring has been played.
                work_.Wait([this] { return stop_.load() || Refill(); });
                continue;
            }
            // A read may come up short; the block records the real count, and later offsets follow
            // from it. Zero means the sound has ended.
            const std::size_t got = reader_->Read(block->Samples, blockFrames);
            if (got == 0)
                break;
            block->Offset = produced;
            block->Frames = static_cast<std::uint32_t>(got);
            ring_->Push();
            produced += static_cast<std::int64_t>(got);
            ready_.Ring();
        }
    }
    catch (const std::exception& e)
    {
        // Blocks pushed before the error stay in the ring and are still played.
        error_ = e.what();
    }
    missingFrames_ = reader_->MissingFrames();
    breakReason_ = reader_->BreakReason();
    // The release store comes after the error, missing count and break reason are written, so a
    // getter that sees ended_ with its acquire load can read them without a lock.
    ended_.store(true, std::memory_order_release);
    ready_.Ring();
}

std::string StreamedPlaySource::BreakReason() const
{
    return ended_.load(std::memory_order_acquire) ? breakReason_ : std::string();
}

std::int64_t StreamedPlaySource::MissingFrames() const
{
    return ended_.load(std::memory_order_acquire) ? missingFrames_ : 0;
}

std::optional<std::string> StreamedPlaySource::Error() const
{
    return ended_.load(std::memory_order_acquire) ? error_ : std::nullopt;
}

void StreamedPlaySource::WaitReady()
{
    // Half full is enough: the reader refills in bursts, so waiting for a full ring would make
    // every cycle wait for the reader's next look.
    const auto ready = [this]
    { return ended_.load(std::memory_order_acquire) || ring_->Filled() >= ring_->Capacity() / 2; };
    while (!ready())
    {
        // The reader may be parked with the ring below half, and Nudge may not have run since, so
        // it is rung before waiting.
        work_.Ring();
        ready_.Wait(ready);
    }
}

bool StreamedPlaySource::Refill() const noexcept
{
    return ring_->Filled() <= ring_->Capacity() / 2;
}

void StreamedPlaySource::Nudge() noexcept
{
    // Checking Parked first spares the IO thread a ring when the reader is already awake.
    if (work_.Parked() && Refill())
        work_.Ring();
}

// Const, yet it pops the ring and logs gaps: both are reached through pointers, whose targets
// constness does not cover. It must stay the ring's sole consumer.
void StreamedPlaySource::Fill(std::int64_t offset,
                              std::uint32_t frames,
                              std::uint32_t channels,
                              float* out) const noexcept
{
    std::memset(out, 0, static_cast<std::size_t>(frames) * channels * sizeof(float));
    // A negative offset means the buffer begins before the sound: at -3 the first three frames
    // stay silent.
    std::int64_t i = std::max<std::int64_t>(0, -offset);
    while (i < frames)
    {
        const std::int64_t at = offset + i;
        // Ended first: once it is seen, every block the reader pushed is visible.
        const bool ended = ended_.load(std::memory_order_acquire);
        const BlockRing::Block* block = ring_->Back();
        if (block == nullptr)
        {
            // After the end, an empty ring is just the silence past the sound, so no gap is
            // logged.
            if (!ended)
                gaps_->Add(at, offset + frames);  // the reader is behind
            return;
        }
        const std::int64_t blockEnd = block->Offset + block->Frames;
        if (blockEnd <= at)
        {
            ring_->Pop();  // frames a skipped cycle never took
            continue;
        }
        if (block->Offset > at)
        {
            i = block->Offset - offset;
            continue;
        }
        // Takes what the buffer still needs or the block still holds, whichever is less. With
        // 512-frame blocks and a request for 512 frames at offset 500, the first pass takes 12 and
        // pops the block; the second takes 500 from the next, which stays for the following cycle.
        const std::int64_t n = std::min<std::int64_t>(frames - i, blockEnd - at);
        const float* sound = block->Samples + 2 * (at - block->Offset);
        float* dest = out + i * channels;
        if (channels == 2)
            std::memcpy(dest, sound, static_cast<std::size_t>(n) * 2 * sizeof(float));
        else
            for (std::int64_t k = 0; k < n; ++k, sound += 2, dest += channels)
            {
                if (channels == 1)
                    dest[0] = 0.5f * (sound[0] + sound[1]);
                else
                {
                    dest[0] = sound[0];
                    dest[1] = sound[1];
                }
            }
        i += n;
        if (at + n == blockEnd)
            ring_->Pop();
    }
}

}  // namespace halhost
