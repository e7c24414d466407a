// StreamedRecordSink: `run`'s recording, written to its file as it arrives. A writer thread
// takes it from a BlockRing, so memory stays bounded whatever the length. When the writer falls
// behind, the IO side does not wait: the frames are lost and logged as a gap. In virtual time the
// scheduler waits between cycles instead (WaitReady), so a pass loses nothing.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <samplerate.h>

#include "audio/BlockRing.hpp"
#include "audio/GapLog.hpp"
#include "audio/RecordingFile.hpp"
#include "io/Doorbell.hpp"
#include "io/RecordSink.hpp"

namespace halhost
{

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
    void Nudge() noexcept override;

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
    // Whether enough has arrived for a burst of writing.
    bool Drain() const noexcept;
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
    Doorbell work_;      // the writer parks on it while the ring is empty
    Doorbell ready_;     // rung by the writer after each block
    std::string error_;  // writer side, read after the join
    std::function<void(const std::string&)> onFailure_;
    std::thread thread_;
};

}  // namespace halhost
