// AudioClients: the simulated clients' audio. A PlaySource hands out a preloaded sound by
// sample time, a RecordSink keeps what arrives by sample time, so a skipped cycle leaves
// silence instead of shifting the audio. Both are sized before IO starts; their IO-side calls
// are real-time safe (no allocation, no lock). A long run (the soak) derives its audio from the
// sample time instead of holding it: it overrides Fill and Store, which must stay real-time safe.
// The streamed kinds (`run`) go through disk: a reader thread keeps a bounded read-ahead of the
// sound, a writer thread takes the recording to its file as it arrives, both through a BlockRing,
// so memory stays bounded whatever the length. When a thread falls behind, the IO side does not
// wait: the frames are lost and logged as a gap. In virtual time the scheduler waits between
// cycles instead (WaitReady), so a pass loses nothing and stays the same for the same command.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include <memory>
#include <string>
#include <thread>

#include "audio/AudioFile.hpp"
#include "audio/AudioInput.hpp"
#include "audio/BlockRing.hpp"
#include "audio/GapLog.hpp"
#include "audio/RecordingFile.hpp"

namespace halhost
{

class PlaySource
{
public:
    explicit PlaySource(StereoAudio audio) : audio_(std::move(audio)) {}
    virtual ~PlaySource() = default;

    // Real-time. Fills `frames` frames of `channels` canonical floats for the frames starting
    // `offset` frames after the first played one; silence outside the sound.
    virtual void Fill(std::int64_t offset,
                      std::uint32_t frames,
                      std::uint32_t channels,
                      float* out) const noexcept;

    const StereoAudio& Audio() const { return audio_; }

    // The scheduler's thread in virtual time, between cycles: waits until the next cycle's
    // audio is at hand. Nothing to wait for by default.
    virtual void WaitReady() {}

private:
    StereoAudio audio_;
};

class RecordSink
{
public:
    RecordSink(double sampleRate, std::size_t frames);
    virtual ~RecordSink() = default;

    // Real-time. Stores `frames` frames of `channels` floats at `offset` frames after the first
    // recorded one; what falls outside the recording is dropped.
    virtual void Store(std::int64_t offset,
                       std::uint32_t frames,
                       std::uint32_t channels,
                       const float* in) noexcept;

    // The recording (stereo), after IO has stopped.
    const StereoAudio& Audio() const { return audio_; }

    // As PlaySource::WaitReady: until there is room for the next cycle's audio.
    virtual void WaitReady() {}

protected:
    RecordSink() = default;

private:
    StereoAudio audio_;
};

// A sound played from disk: SoundReader's stereo frames, read ahead by a thread of its own.
class StreamedPlaySource final : public PlaySource
{
public:
    // Starts reading at once; `blockFrames` frames a block, about two seconds ahead.
    StreamedPlaySource(std::unique_ptr<SoundReader> reader, std::uint32_t blockFrames, double rate);
    ~StreamedPlaySource() override;

    void Fill(std::int64_t offset,
              std::uint32_t frames,
              std::uint32_t channels,
              float* out) const noexcept override;
    void WaitReady() override;

    // The sound's length at the device's rate, -1 when unknown (a pipe).
    std::int64_t Frames() const { return frames_; }
    // After IO: frames that were due but not read in time, and a read error, if any.
    const GapLog& Gaps() const { return *gaps_; }
    std::string Error() const;
    // After the reader has reached the sound's end: SoundReader::MissingFrames, else 0.
    std::int64_t MissingFrames() const;
    std::int64_t ClaimedFrames() const { return reader_->ClaimedFrames(); }
    // After the reader has ended: SoundReader::BreakReason.
    std::string BreakReason() const;

private:
    void ReadLoop();

    std::unique_ptr<SoundReader> reader_;
    std::int64_t frames_;
    std::unique_ptr<BlockRing> ring_;
    std::unique_ptr<GapLog> gaps_;
    std::atomic<bool> ended_{false};
    std::atomic<bool> stop_{false};
    std::string error_;               // set by the reader before ended_
    std::int64_t missingFrames_ = 0;  // the same
    std::string breakReason_;         // the same
    std::thread thread_;
};

// A recording written to its file as it arrives, in the file's channel count (the device's).
class StreamedRecordSink final : public RecordSink
{
public:
    // `frames`: the recording's length at the device's `rate`; -1 until the run ends. A file at
    // another `fileRate` (the user asked) is converted on the writer thread (libsamplerate).
    // When the file cannot take more (a full disk), the recording stops there: the file is
    // abandoned at once and `onFailure` (may be empty) is called with the reason, on the writer
    // thread, while IO goes on for the others.
    StreamedRecordSink(std::unique_ptr<RecordingFile> file,
                       std::int64_t frames,
                       std::uint32_t blockFrames,
                       double rate,
                       double fileRate = 0.0,
                       std::function<void(const std::string&)> onFailure = {});
    ~StreamedRecordSink() override;

    void Store(std::int64_t offset,
               std::uint32_t frames,
               std::uint32_t channels,
               const float* in) noexcept override;
    void WaitReady() override;

    // After IO: stops the writer, pads with silence to the full length when `pad` (a run that
    // ended as planned: lost tail cycles stay silent, and are logged as a gap), finalises the
    // file and puts it in place. Throws HostError when the file could not be written; the target
    // is then untouched.
    void Finish(bool pad);
    std::uint64_t FramesWritten() const { return file_->Frames(); }
    // After IO: the timeline's frames that arrived (or were lost) so far.
    std::int64_t FramesReached() const { return next_; }
    const GapLog& Gaps() const { return gaps_; }
    const RecordingFile& File() const { return *file_; }

private:
    void WriteLoop();
    // Writer side: `count` frames at the device's rate (nullptr: silence) into the file.
    void Emit(const float* frames, std::size_t count, bool last = false);

    std::unique_ptr<RecordingFile> file_;
    std::int64_t consumed_ = 0;  // writer side: frames of the device's timeline taken
    SRC_STATE* converter_ = nullptr;
    double ratio_ = 1.0;
    std::vector<float> convertIn_, convertOut_;
    std::int64_t frames_;
    std::uint32_t channels_;
    BlockRing ring_;
    GapLog gaps_;            // IO side
    std::int64_t next_ = 0;  // IO side: the frame the next Store should start at
    std::atomic<bool> stop_{false};
    std::string error_;  // writer side, read after the join
    std::function<void(const std::string&)> onFailure_;
    std::thread thread_;
};

// Real-time. The largest absolute sample value.
float PeakOf(const float* samples, std::size_t count) noexcept;

}  // namespace halhost
