/*
 * Moves audio between a device's IO cycles and sounds held in memory or in files. PlaySource and
 * RecordSink copy straight from and to a buffer; their streamed counterparts put a BlockRing and a
 * thread in between, so that Fill and Store touch no file. Blocks are placed by frame offset, not
 * by order of arrival, and frames that come too late are logged as gaps and become silence. For a
 * streamed recording Finish must follow the last Store: it drains the ring, completes the file and
 * commits it.
 */
#include "io/AudioClients.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include <limits>
#include "core/HostError.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace halhost
{

namespace
{

// The frames [begin, end) of a block of `frames` starting `offset` frames in that fall inside
// a sound of `total` frames, as indices into the block; empty when none do.
struct Overlap
{
    std::size_t Begin = 0;
    std::size_t End = 0;
};

// A negative offset means the block starts before the sound. With offset -100, 512 frames and a
// total of 300, begin is 100 and end is 400. Clamping end to at least begin makes a block wholly
// before or after the sound come out empty, not negative.
Overlap OverlapOf(std::int64_t offset, std::uint32_t frames, std::int64_t total) noexcept
{
    const std::int64_t begin = std::clamp<std::int64_t>(-offset, 0, frames);
    const std::int64_t end = std::clamp<std::int64_t>(total - offset, begin, frames);
    return {static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
}

// About two seconds of audio in flight, never fewer than 16 blocks, and never more than 64 MiB
// whatever rate or channel count a device claims.
std::size_t RingBlocks(double rate, std::uint32_t blockFrames, std::uint32_t channels)
{
    // At 48000 Hz with blocks of 512 stereo frames, two seconds are 187.5 blocks, so 188; a block
    // is 4096 bytes, and the memory limit of 16384 blocks does not come into play. A rate of 0 or
    // less counts as 48000.
    constexpr double kMostBytes = 64.0 * 1024 * 1024;
    const double blockBytes = static_cast<double>(blockFrames) * channels * sizeof(float);
    const double wanted = std::ceil(2.0 * (rate > 0 ? rate : 48000.0) / blockFrames);
    return static_cast<std::size_t>(std::max(16.0, std::min(wanted, kMostBytes / blockBytes)));
}

// How long a reader or writer thread sleeps when it has nothing to do, and how long the
// virtual-time scheduler waits between looks.
constexpr auto kIdlePoll = std::chrono::milliseconds(2);
constexpr auto kReadyPoll = std::chrono::microseconds(100);
// Frames a recording's converter takes at a time.
constexpr std::size_t kConvertFrames = 4096;

// "a > m ? a : m" skips a NaN sample (the comparison is false), as fmax does.
inline float MaxOf(float a, float m) noexcept
{
    return a > m ? a : m;
}

}  // namespace

void PlaySource::Fill(std::int64_t offset,
                      std::uint32_t frames,
                      std::uint32_t channels,
                      float* out) const noexcept
{
    const Overlap in = OverlapOf(offset, frames, static_cast<std::int64_t>(audio_.Frames()));
    if (in.Begin == in.End)
    {
        std::memset(out, 0, static_cast<std::size_t>(frames) * channels * sizeof(float));
        return;
    }
    // The sound is interleaved stereo, hence the factor 2. At offset -100 Begin is 100, so reading
    // starts at the sound's frame 0.
    const float* sound = audio_.Samples.data() + 2 * (offset + static_cast<std::int64_t>(in.Begin));
    if (channels == 2)
    {
        std::memset(out, 0, in.Begin * 2 * sizeof(float));
        std::memcpy(out + in.Begin * 2, sound, (in.End - in.Begin) * 2 * sizeof(float));
        std::memset(out + in.End * 2, 0, (frames - in.End) * 2 * sizeof(float));
        return;
    }
    // Silence first, then the sound's frames into their places.
    std::memset(out, 0, static_cast<std::size_t>(frames) * channels * sizeof(float));
    if (channels == 1)
    {
        // A mono device gets the mean of both sides; halving keeps two full-scale samples from
        // exceeding full scale.
        for (std::size_t i = in.Begin; i < in.End; ++i, sound += 2)
            out[i] = 0.5f * (sound[0] + sound[1]);
        return;
    }
    // The sound goes to the first two channels; the others keep the silence written above.
    for (std::size_t i = in.Begin; i < in.End; ++i, sound += 2)
    {
        out[i * channels] = sound[0];
        out[i * channels + 1] = sound[1];
    }
}

RecordSink::RecordSink(double sampleRate, std::size_t frames)
{
    // The whole recording is allocated here, so Store need not allocate. Frames that are never
    // stored stay silent.
    audio_.SampleRate = sampleRate;
    audio_.Samples.assign(frames * 2, 0.0f);
}

void RecordSink::Store(std::int64_t offset,
                       std::uint32_t frames,
                       std::uint32_t channels,
                       const float* in) noexcept
{
    const Overlap kept = OverlapOf(offset, frames, static_cast<std::int64_t>(audio_.Frames()));
    if (kept.Begin == kept.End)
        return;
    float* recording = audio_.Samples.data() + 2 * (offset + static_cast<std::int64_t>(kept.Begin));
    if (channels == 2)
    {
        std::memcpy(recording, in + kept.Begin * 2, (kept.End - kept.Begin) * 2 * sizeof(float));
        return;
    }
    // Channels beyond the second are dropped, and a mono input goes to both sides.
    for (std::size_t i = kept.Begin; i < kept.End; ++i, recording += 2)
    {
        const float* frame = in + i * channels;
        recording[0] = frame[0];
        recording[1] = channels > 1 ? frame[1] : frame[0];
    }
}

// The base class gets an empty sound that carries only the rate. The reader must not be null: its
// length is asked for at once.
StreamedPlaySource::StreamedPlaySource(std::unique_ptr<SoundReader> reader,
                                       std::uint32_t blockFrames,
                                       double rate)
    : PlaySource(StereoAudio{rate, {}}),
      reader_(std::move(reader)),
      frames_(reader_->Frames()),
      ring_(std::make_unique<BlockRing>(RingBlocks(rate, blockFrames, 2), 2u * blockFrames)),
      gaps_(std::make_unique<GapLog>())
{
    // Started last, because ReadLoop uses the reader and the ring immediately.
    thread_ = std::thread([this] { ReadLoop(); });
}

StreamedPlaySource::~StreamedPlaySource()
{
    // The thread uses this object's members, so it must be gone before they are destroyed. If it
    // is idle it notices the flag at its next look, about 2 ms later at most.
    stop_.store(true, std::memory_order_release);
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
            // No free block: the ring is full until Fill pops one.
            if (block == nullptr)
            {
                std::this_thread::sleep_for(kIdlePoll);
                continue;
            }
            const std::size_t got = reader_->Read(block->Samples, blockFrames);
            if (got == 0)
                break;
            // Offset and Frames must be set before Push, which hands the block to the IO side.
            block->Offset = produced;
            block->Frames = static_cast<std::uint32_t>(got);
            ring_->Push();
            produced += static_cast<std::int64_t>(got);
        }
    }
    catch (const std::exception& e)
    {
        // Caught here because an exception that leaves a thread's function ends the process.
        error_ = e.what();
    }
    missingFrames_ = reader_->MissingFrames();
    breakReason_ = reader_->BreakReason();
    // Stored last: whoever sees ended_ with acquire also sees the error, the missing frames and
    // the reason written before it.
    ended_.store(true, std::memory_order_release);
}

// The text has no lock, so it is read only once ended_ shows that the reader thread has finished
// with it; until then the answer is empty. MissingFrames and Error keep the same rule.
std::string StreamedPlaySource::BreakReason() const
{
    return ended_.load(std::memory_order_acquire) ? breakReason_ : std::string();
}

std::int64_t StreamedPlaySource::MissingFrames() const
{
    return ended_.load(std::memory_order_acquire) ? missingFrames_ : 0;
}

std::string StreamedPlaySource::Error() const
{
    return ended_.load(std::memory_order_acquire) ? error_ : std::string();
}

void StreamedPlaySource::WaitReady()
{
    // Half full is enough: the reader refills in bursts, so waiting for a full ring would make
    // every cycle wait for the reader's next look.
    while (!ended_.load(std::memory_order_acquire) && ring_->Filled() < ring_->Capacity() / 2)
        std::this_thread::sleep_for(kReadyPoll);
}

// Although const, this consumes the ring, so offsets must move forward: a popped block cannot be
// played again. With blocks of 512 frames at 0 and 512, a call for 512 frames at 300 takes 212
// from the first and pops it, then 300 from the second, which stays for the next call at 812.
void StreamedPlaySource::Fill(std::int64_t offset,
                              std::uint32_t frames,
                              std::uint32_t channels,
                              float* out) const noexcept
{
    std::memset(out, 0, static_cast<std::size_t>(frames) * channels * sizeof(float));
    std::int64_t i = std::max<std::int64_t>(0, -offset);
    while (i < frames)
    {
        const std::int64_t at = offset + i;
        // Ended first: once it is seen, every block the reader pushed is visible.
        const bool ended = ended_.load(std::memory_order_acquire);
        const BlockRing::Block* block = ring_->Back();
        if (block == nullptr)
        {
            // With the reader ended, an empty ring is just the end of the sound, and the silence
            // is no gap.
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
        // The block starts later than the frame wanted: the frames before it stay silent. If it
        // starts beyond this cycle, the loop ends and the block is kept.
        if (block->Offset > at)
        {
            i = block->Offset - offset;
            continue;
        }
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
        // A block is popped only when its last frame is used, since the next cycle may need the
        // rest.
        if (at + n == blockEnd)
            ring_->Pop();
    }
}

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
    // Without a file rate, or with one equal to the device's, frames are written as they come and
    // converter_ stays null.
    if (fileRate > 0.0 && fileRate != rate)
    {
        int error = 0;
        converter_ = src_new(SRC_SINC_MEDIUM_QUALITY, static_cast<int>(channels_), &error);
        if (converter_ == nullptr)
            throw HostError(ExitCode::AudioFile,
                            std::string("sample rate conversion failed: ") + src_strerror(error));
        ratio_ = fileRate / rate;
        convertIn_.resize(static_cast<std::size_t>(kConvertFrames) * channels_);
        // The converter's output for one chunk plus some room: from 48000 to 44100 Hz the ratio is
        // 0.91875, so 4096 frames become at most 3764, and the buffer holds 3828.
        convertOut_.resize(static_cast<std::size_t>(std::ceil(kConvertFrames * ratio_) + 64) *
                           channels_);
    }
    // Started only after all that can throw: unwinding past a running thread would end the
    // process.
    thread_ = std::thread([this] { WriteLoop(); });
}

StreamedRecordSink::~StreamedRecordSink()
{
    // Stops the writer without calling Commit, which is left to Finish. The converter is freed
    // after the join because the writer uses it.
    stop_.store(true, std::memory_order_release);
    if (thread_.joinable())
        thread_.join();
    if (converter_ != nullptr)
        src_delete(converter_);
}

// Writes count frames, or that many frames of silence when frames is null, converting them if
// needed. Called by the writer thread and, once that is joined, by Finish, so consumed_ and the
// converter need no lock. consumed_ counts frames at the device's rate, not the file's.
void StreamedRecordSink::Emit(const float* frames, std::size_t count, bool last)
{
    consumed_ += static_cast<std::int64_t>(count);
    if (converter_ == nullptr)
    {
        file_->Write(frames, count);
        return;
    }
    // Runs at least once, so that Finish can flush the converter with a count of 0.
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
            // Set only for the final chunk; set earlier, it would end the conversion in the middle
            // of the sound.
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
                // For 48000 frames going to 44100 Hz the cap is 44100: with 44000 already in the
                // file, 300 new frames are cut to 100.
                out = std::min(out, cap > file_->Frames() ? cap - file_->Frames() : 0);
            }
            file_->Write(convertOut_.data(), static_cast<std::size_t>(out));
            // A chunk is done when its input is used up; the final one goes on until the converter
            // gives out nothing more.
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
    // next_ is the first frame not yet accounted for, whether stored or lost.
    if (begin < next_)
        return;  // never rewrites what it has
    // Frames that no cycle delivered: with next_ at 1024 and begin at 1536, the gap is 1024 to
    // 1536.
    gaps_.Add(next_, begin);
    // Moved on even if the block is dropped below, so that the loss is logged once and not again
    // by the next call.
    next_ = end;
    BlockRing::Block* block = ring_.Front();
    const std::size_t count = kept.End - kept.Begin;
    // A count too large for a ring block is refused as well, as copying it would run past the
    // block's end.
    if (block == nullptr || count * channels_ > ring_.BlockFloats())
    {
        gaps_.Add(begin, end);  // the writer is behind: these frames are lost, not waited for
        return;
    }
    block->Offset = begin;
    block->Frames = static_cast<std::uint32_t>(count);
    const float* from = in + kept.Begin * channels;
    // When the counts differ, the device's extra channels are dropped and the file's extra
    // channels are silent.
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
    // One free block is enough for the next Store. The wait ends even after a failed write,
    // because WriteLoop goes on popping.
    while (ring_.Filled() >= ring_.Capacity())
        std::this_thread::sleep_for(kReadyPoll);
}

void StreamedRecordSink::WriteLoop()
{
    for (;;)
    {
        const BlockRing::Block* block = ring_.Back();
        if (block == nullptr)
        {
            // The ring is looked at again after stop_ is seen: a block may have been pushed since
            // Back returned null, and it must still be written.
            if (stop_.load(std::memory_order_acquire) && ring_.Filled() == 0)
                return;
            std::this_thread::sleep_for(kIdlePoll);
            continue;
        }
        if (error_.empty())
        {
            try
            {
                // The timeline is kept: what was lost is silence in the file.
                if (block->Offset > consumed_)
                    Emit(nullptr, static_cast<std::size_t>(block->Offset - consumed_));
                // With consumed_ at 1024 and a block at 1536, 512 silent frames have gone out
                // first, so this block lands at its own time.
                Emit(block->Samples, block->Frames);
            }
            catch (const std::exception& e)
            {
                error_ = e.what();  // the rest is drained unwritten, so IO sees no stall
                file_->Abandon();
                // Runs on the writer thread, so the callback must not wait for this thread to end.
                if (onFailure_)
                    onFailure_(error_);
            }
        }
        // Only now may Store reuse the block: Emit was reading from it.
        ring_.Pop();
    }
}

void StreamedRecordSink::Finish(bool pad)
{
    // No Store may follow, as nobody would write its block. After the join error_, consumed_ and
    // next_ can be read without a lock.
    stop_.store(true, std::memory_order_release);
    if (thread_.joinable())
        thread_.join();
    if (!error_.empty())
        throw HostError(ExitCode::AudioFile, error_);
    if (pad && frames_ >= 0 && consumed_ < frames_)
    {
        // Counted from next_, not from consumed_: Store has already logged what was lost before
        // next_. The silence itself starts at consumed_, where the file's content ends.
        gaps_.Add(next_, frames_);
        Emit(nullptr, static_cast<std::size_t>(frames_ - consumed_));
    }
    if (converter_ != nullptr)
    {
        // Flushes the frames the converter still holds back.
        Emit(nullptr, 0, true);
        // Converted, it is as long as the device's frames take at the file's rate.
        const auto want = static_cast<std::uint64_t>(std::llround(consumed_ * ratio_));
        // If 48000 frames should give 44100 and the file has 44090, the last 10 are added here.
        if (file_->Frames() < want)
            file_->Write(nullptr, static_cast<std::size_t>(want - file_->Frames()));
    }
    // Comes last, so an error thrown above leaves the file uncommitted.
    file_->Commit();
}

// The largest absolute sample value; 0 for an empty buffer.
float PeakOf(const float* samples, std::size_t count) noexcept
{
    float peak = 0.0f;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Two vectors of running maxima; max_ps(a, m) is "a > m ? a : m", the same as MaxOf.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 low = _mm_setzero_ps();
    __m128 high = _mm_setzero_ps();
    // Takes eight samples a turn: of 20, 16 are done here and 4 by the last loop, which does them
    // all where SSE2 is missing.
    for (; i + 8 <= count; i += 8)
    {
        // The mask clears the sign bit, so -0.5 counts as 0.5. The running maximum must stay the
        // second operand: max_ps returns that one when a sample is NaN.
        low = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i), magnitude), low);
        high = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i + 4), magnitude), high);
    }
    // _mm_store_ps needs an address aligned to 16 bytes.
    alignas(16) float lanes[8];
    _mm_store_ps(lanes, low);
    _mm_store_ps(lanes + 4, high);
    for (float lane : lanes)
        peak = MaxOf(lane, peak);
#endif
    for (; i < count; ++i)
        peak = MaxOf(std::fabs(samples[i]), peak);
    return peak;
}

}  // namespace halhost
