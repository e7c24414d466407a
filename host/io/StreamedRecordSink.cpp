/*
 * Carries a recording from the IO side to its file through a ring of blocks and a writer thread.
 * Store places audio on the device's timeline and logs what is lost; WriteLoop takes the blocks in
 * order, fills holes with silence and passes them to Emit, which converts the rate if needed.
 * next_ tracks the timeline on the IO side, consumed_ on the writer's. Finish may touch both
 * because it runs after IO and joins the writer first.
 */
#include "io/StreamedRecordSink.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/HostError.hpp"
#include "io/FrameOverlap.hpp"
#include "io/StreamPacing.hpp"

namespace halhost
{

namespace
{

// Frames a recording's converter takes at a time.
constexpr std::size_t kConvertFrames = 4096;

}  // namespace

// The ring's size depends on channels_, which is read from file_, so the members must stay
// declared in that order.
StreamedRecordSink::StreamedRecordSink(std::unique_ptr<RecordingFile> file,
                                       std::int64_t frames,
                                       std::uint32_t blockFrames,
                                       double rate,
                                       double fileRate,
                                       std::function<void(const std::string&)> onFailure)
    : file_(std::move(file)),
      frames_(frames),
      channels_(file_->Channels()),
      ring_(RingBlocks(rate, blockFrames, channels_),
            static_cast<std::size_t>(blockFrames) * channels_),
      onFailure_(std::move(onFailure))
{
    // A file rate of zero or equal to the device's means no converter, and samples go to the file
    // unchanged.
    if (fileRate > 0.0 && fileRate != rate)
    {
        int error = 0;
        converter_ = src_new(SRC_SINC_MEDIUM_QUALITY, static_cast<int>(channels_), &error);
        if (converter_ == nullptr)
            throw HostError(ExitCode::AudioFile,
                            std::string("sample rate conversion failed: ") + src_strerror(error));
        ratio_ = fileRate / rate;
        convertIn_.resize(static_cast<std::size_t>(kConvertFrames) * channels_);
        // Room for a full chunk's output plus a margin. From 48000 to 44100 the ratio is 0.91875,
        // so 4096 frames give 3763.2, rounded up to 3764, plus 64.
        convertOut_.resize(static_cast<std::size_t>(std::ceil(kConvertFrames * ratio_) + 64) *
                           channels_);
    }
    thread_ = std::thread([this] { WriteLoop(); });
}

StreamedRecordSink::~StreamedRecordSink()
{
    stop_.store(true, std::memory_order_release);
    work_.Ring();
    // The writer uses the converter, so it must be joined before the converter is freed. Nothing
    // is committed here; that takes Finish.
    if (thread_.joinable())
        thread_.join();
    if (converter_ != nullptr)
        src_delete(converter_);
}

void StreamedRecordSink::Emit(const float* frames, std::size_t count, bool last)
{
    // Counts frames at the device's rate, silence included, whatever number the converter gives
    // out.
    consumed_ += static_cast<std::int64_t>(count);
    if (converter_ == nullptr)
    {
        file_->Write(frames, count);
        return;
    }
    // The body runs once even for a count of zero, which is how Finish flushes the converter with
    // no new input.
    do
    {
        const std::size_t chunk = std::min<std::size_t>(count, kConvertFrames);
        if (frames != nullptr)
            std::memcpy(convertIn_.data(), frames, chunk * channels_ * sizeof(float));
        else
            std::fill(convertIn_.begin(), convertIn_.begin() + chunk * channels_, 0.0f);
        std::size_t used = 0;
        // The converter may take its input in pieces; at the end it gives out its tail.
        for (;;)
        {
            SRC_DATA data{};
            data.data_in = convertIn_.data() + used * channels_;
            data.input_frames = static_cast<long>(chunk - used);
            data.data_out = convertOut_.data();
            data.output_frames = static_cast<long>(convertOut_.size() / channels_);
            data.src_ratio = ratio_;
            // Marks the end on the last chunk alone; set earlier, it would end the stream with
            // input still to come.
            data.end_of_input = last && chunk == count ? 1 : 0;
            const int error = src_process(converter_, &data);
            if (error != 0)
                throw HostError(
                    ExitCode::AudioFile,
                    std::string("sample rate conversion failed: ") + src_strerror(error));
            used += static_cast<std::size_t>(data.input_frames_used);
            auto out = static_cast<std::uint64_t>(data.output_frames_gen);
            if (frames_ >= 0)
            {
                // Never longer than the run's length at the file's rate.
                const auto cap = static_cast<std::uint64_t>(std::llround(frames_ * ratio_));
                // The test before subtracting keeps the unsigned difference from wrapping once the
                // file has reached the cap. 48000 frames at ratio 0.91875 cap it at 44100.
                out = std::min(out, cap > file_->Frames() ? cap - file_->Frames() : 0);
            }
            file_->Write(convertOut_.data(), static_cast<std::size_t>(out));
            // Normally done when the chunk is used up. At the end of input it goes on until a call
            // yields nothing, or the tail would be cut off.
            if (used >= chunk && (data.end_of_input == 0 || data.output_frames_gen == 0))
                break;
        }
        count -= chunk;
        if (frames != nullptr)
            frames += chunk * channels_;
    } while (count > 0);
}

void StreamedRecordSink::Store(std::int64_t offset,
                               std::uint32_t frames,
                               std::uint32_t channels,
                               const float* in) noexcept
{
    // Open-ended: far beyond any run, and far enough from the type's end to subtract from.
    const std::int64_t total = frames_ < 0 ? std::numeric_limits<std::int64_t>::max() / 4 : frames_;
    const Overlap kept = OverlapOf(offset, frames, total);
    if (kept.Begin == kept.End)
        return;
    const std::int64_t begin = offset + static_cast<std::int64_t>(kept.Begin);
    const std::int64_t end = offset + static_cast<std::int64_t>(kept.End);
    if (begin < next_)
        return;  // never rewrites what it has
    // Logs the cycles skipped since the last call: with next_ at 1024 and audio starting at 2048,
    // frames 1024 to 2048 are lost. In an unbroken run the range is empty.
    gaps_.Add(next_, begin);
    // Moves on even if the block is lost below, so the next call does not log the same frames
    // again.
    next_ = end;
    BlockRing::Block* block = ring_.Front();
    const std::size_t count = kept.End - kept.Begin;
    if (block == nullptr || count * channels_ > ring_.BlockFloats())
    {
        gaps_.Add(begin, end);  // the writer is behind: these frames are lost, not waited for
        return;
    }
    block->Offset = begin;
    block->Frames = static_cast<std::uint32_t>(count);
    const float* from = in + kept.Begin * channels;
    // With equal channel counts the frames are copied whole. Otherwise extra device channels are
    // dropped and extra file channels are silent.
    if (channels == channels_)
        std::memcpy(block->Samples, from, count * channels_ * sizeof(float));
    else
        for (std::size_t f = 0; f < count; ++f)
            for (std::uint32_t c = 0; c < channels_; ++c)
                block->Samples[f * channels_ + c] = c < channels ? from[f * channels + c] : 0.0f;
    ring_.Push();
}

void StreamedRecordSink::WaitReady()
{
    const auto ready = [this] { return ring_.Filled() < ring_.Capacity(); };
    while (!ready())
    {
        // Wakes a writer that may be parked before this thread waits for it to free a block.
        work_.Ring();
        ready_.Wait(ready);
    }
}

bool StreamedRecordSink::Drain() const noexcept
{
    // Any block: what goes wrong with the file (a full disk) is then known while the run goes
    // on, and a pipe into another program gets the audio as it comes.
    return ring_.Filled() > 0;
}

void StreamedRecordSink::Nudge() noexcept
{
    if (work_.Parked() && Drain())
        work_.Ring();
}

void StreamedRecordSink::WriteLoop()
{
    for (;;)
    {
        const BlockRing::Block* block = ring_.Back();
        if (block == nullptr)
        {
            // The ring is looked at again after the stop flag is seen, because a block may have
            // been pushed since Back returned null. Thus audio stored before the stop is still
            // written.
            if (stop_.load(std::memory_order_acquire) && ring_.Filled() == 0)
                return;
            work_.Wait([this] { return stop_.load() || Drain(); });
            continue;
        }
        if (error_.empty())
        {
            try
            {
                // The timeline is kept: what was lost is silence in the file.
                if (block->Offset > consumed_)
                    Emit(nullptr, static_cast<std::size_t>(block->Offset - consumed_));
                Emit(block->Samples, block->Frames);
            }
            catch (const std::exception& e)
            {
                error_ = e.what();  // the rest is drained unwritten, so IO sees no stall
                file_->Abandon();
                if (onFailure_)
                    onFailure_(error_);
            }
        }
        // Popped after Emit, since the IO side may reuse the block from then on.
        ring_.Pop();
        ready_.Ring();
    }
}

void StreamedRecordSink::Finish(bool pad)
{
    stop_.store(true, std::memory_order_release);
    work_.Ring();
    // From here the writer's fields, error_ and consumed_ among them, can be read without a lock.
    if (thread_.joinable())
        thread_.join();
    if (!error_.empty())
        throw HostError(ExitCode::AudioFile, error_);
    if (pad && frames_ >= 0 && consumed_ < frames_)
    {
        // The log starts at next_ but the silence at consumed_, because Store has already logged
        // losses before next_. With consumed_ 46000, next_ 47000 and a length of 48000, 1000
        // frames are logged and 2000 written.
        gaps_.Add(next_, frames_);
        Emit(nullptr, static_cast<std::size_t>(frames_ - consumed_));
    }
    if (converter_ != nullptr)
    {
        // Flushing comes after the padding, as the converter takes no further input once told of
        // the end.
        Emit(nullptr, 0, true);
        // Converted, it is as long as the device's frames take at the file's rate.
        const auto want = static_cast<std::uint64_t>(std::llround(consumed_ * ratio_));
        if (file_->Frames() < want)
            file_->Write(nullptr, static_cast<std::size_t>(want - file_->Frames()));
    }
    // Reached when nothing above threw, so a failed recording is not committed.
    file_->Commit();
}

}  // namespace halhost
