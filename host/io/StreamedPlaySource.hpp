// StreamedPlaySource: `run`'s sound, played from disk. A reader thread keeps a bounded
// read-ahead through a BlockRing, so memory stays bounded whatever the length. When the reader
// falls behind, the IO side does not wait: the frames are lost and logged as a gap. In virtual
// time the scheduler waits between cycles instead (WaitReady), so a pass loses nothing and stays
// the same for the same command.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "audio/AudioFile.hpp"
#include "audio/AudioInput.hpp"
#include "audio/BlockRing.hpp"
#include "audio/GapLog.hpp"
#include "io/Doorbell.hpp"
#include "io/PlaySource.hpp"

namespace halhost
{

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
    void Nudge() noexcept override;

    // The sound's length at the device's rate, -1 when unknown (a pipe).
    std::int64_t Frames() const { return frames_; }
    // After IO: frames that were due but not read in time, and a read error, if any.
    const GapLog& Gaps() const { return *gaps_; }
    std::optional<std::string> Error() const;
    // After the reader has reached the sound's end: SoundReader::MissingFrames, else 0.
    std::int64_t MissingFrames() const;
    std::int64_t ClaimedFrames() const { return reader_->ClaimedFrames(); }
    // After the reader has ended: SoundReader::BreakReason.
    std::string BreakReason() const;

private:
    void ReadLoop();
    // Whether the ring has room for a burst of reading.
    bool Refill() const noexcept;

    std::unique_ptr<SoundReader> reader_;
    std::int64_t frames_;
    std::unique_ptr<BlockRing> ring_;
    std::unique_ptr<GapLog> gaps_;
    std::atomic<bool> ended_{false};
    std::atomic<bool> stop_{false};
    mutable Doorbell work_;             // the reader parks on it while the ring is full
    Doorbell ready_;                    // rung by the reader after each block and at its end
    std::optional<std::string> error_;  // set by the reader before ended_
    std::int64_t missingFrames_ = 0;    // the same
    std::string breakReason_;           // the same
    std::thread thread_;
};

}  // namespace halhost
