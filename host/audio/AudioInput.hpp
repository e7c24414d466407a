// AudioInput: opening a sound to read without trusting the path. The file is opened without
// blocking (a FIFO or device node cannot hang the host), checked with fstat to be a regular file
// of a sane size, and its header checked (channels, rate) before anything is sized by it. "-"
// is standard input, which may be a pipe. A SoundReader then decodes it in blocks, spread to
// stereo and converted to the rate asked for (libsamplerate, streaming), so memory is bounded
// by the block size whatever the file's length. Control and reader threads only.
#pragma once
#include <samplerate.h>
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace halhost
{

// The rates the host reads and writes; anything else is refused before it sizes a buffer.
constexpr int kMinFileRate = 1000;
constexpr int kMaxFileRate = 768000;

// The checks SoundReader's opening makes of the path alone (found, a regular file, not empty),
// without decoding: for refusing a bad path before any other work. Throws HostError (AudioFile).
void CheckAudioInput(const std::filesystem::path& file);

class SoundReader
{
public:
    // Opens `file` ("-": standard input) to be read at `sampleRate`. Throws HostError
    // (AudioFile) naming the file: not found, not a regular file, empty, undecodable, more than
    // two channels, or a rate outside [kMinFileRate, kMaxFileRate].
    SoundReader(const std::filesystem::path& file, double sampleRate);
    ~SoundReader();
    SoundReader(const SoundReader&) = delete;
    SoundReader& operator=(const SoundReader&) = delete;

    int FileRate() const { return info_.samplerate; }
    int FileChannels() const { return info_.channels; }
    bool Converts() const { return converter_ != nullptr; }
    // Frames the reader will hand out at the output rate; -1 when the length is unknown (a pipe).
    std::int64_t Frames() const { return frames_; }

    // Up to `frames` stereo frames at the output rate into `out`; 0 at the end. Throws
    // HostError when decoding or conversion fails.
    std::size_t Read(float* out, std::size_t frames);

    // Once decoding has reached the end: the frames (at the file's rate) its header claims but
    // it does not hold (cut short, or undecodable from there on: BreakReason says why); 0 when
    // it holds them all or its length is unknown.
    std::int64_t MissingFrames() const;
    // The frames its header claims (at the file's rate), -1 when unknown.
    std::int64_t ClaimedFrames() const;
    // Why decoding stopped before the end, empty when it did not.
    const std::string& BreakReason() const { return breakReason_; }

private:
    // Checks the header and sets up decoding and conversion at `sampleRate`.
    void Prepare(double sampleRate);
    std::size_t Decode(float* stereo, std::size_t frames);
    std::size_t ReadRaw(float* out, std::size_t frames);

    std::filesystem::path file_;
    SF_INFO info_{};
    SNDFILE* handle_ = nullptr;
    SRC_STATE* converter_ = nullptr;
    double ratio_ = 1.0;
    std::int64_t frames_ = -1;
    std::vector<float> raw_;      // one block as decoded
    std::vector<float> pending_;  // stereo frames decoded, not yet converted
    std::size_t pendingStart_ = 0;
    bool inputEnded_ = false;
    bool rawEnded_ = false;
    bool decodeEnded_ = false;
    std::int64_t emitted_ = 0;
    std::int64_t decoded_ = 0;   // frames at the file's rate
    std::int64_t claimed_ = -1;  // the same
    std::string breakReason_;
};

}  // namespace halhost
