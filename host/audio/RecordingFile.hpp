// RecordingFile: one recording on its way to disk. The file type follows the target's extension
// (libsndfile's formats), the samples keep the device's encoding (16- or 32-bit integers stay
// integers, exactly; floats stay floats where the format holds them). The audio goes into an
// unnamed file in the target's folder (O_TMPFILE; where the filesystem lacks it, a short hidden
// name that carries the writer's pid, removed by a later recording into the folder once that
// writer is gone), which replaces the target only when the recording is complete (Commit), so a
// file the user had survives a failed recording and a killed writer leaves nothing behind. A format
// whose sizes are 32-bit is stopped with an error before its header would wrap; .wav becomes
// RF64 past 4 GiB. "-" is standard output: a WAV file when that is a regular file, else (a
// pipe, a socket, a device) a WAV stream with the header sox writes to a pipe (its sizes open).
// Control and writer threads only.
#pragma once
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/StreamFormat.hpp"

namespace halhost
{

struct RecordingFormat
{
    int Format = 0;                    // libsndfile's SF_FORMAT_* (major | subtype)
    std::string Name;                  // e.g. "WAV (RF64 past 4 GiB), 32-bit float"
    bool GrowsToRf64 = false;          // opened as RF64, downgraded to WAV while it fits
    std::uint64_t MaxDataBytes = 0;    // 0: no limit the host knows of
    std::uint32_t BytesPerSample = 4;  // in the file, for the limit (compressed: 0)
};

// The format a recording to `file` takes for samples of `encoding`. Throws HostError (AudioFile)
// for an extension libsndfile does not write.
RecordingFormat RecordingFormatFor(const std::filesystem::path& file, SampleEncoding encoding);

// Checks, before any IO, that `file` can become a recording: its folder exists and takes files,
// and it is not something other than a regular file (a folder, a FIFO, a device node, a
// symbolic link to one). "-" needs standard output open and not a terminal. Throws HostError
// (AudioFile) saying why.
void CheckRecordTarget(const std::filesystem::path& file);

struct KeptRecording
{
    std::uint64_t Frames = 0;   // 0 when it cannot be read back
    bool EncodedAgain = false;  // a compressed one, decoded and written again (EncodedAgain.hpp)
};

// Puts the open file `fd` (a recording's, as a dead writer left it: its header as written at
// open) in place of `target`, as Commit does: its header's sizes first set from its length
// (LengthHeader.hpp), or, compressed, a clean copy written in its place. Throws HostError
// (AudioFile) saying why it could not.
KeptRecording KeepRecordingFile(int fd, const std::filesystem::path& target);

struct PipeStream;

class RecordingFile
{
public:
    // `maxDataBytes` replaces the format's own limit when not 0 (tests).
    RecordingFile(const std::filesystem::path& target,
                  double sampleRate,
                  std::uint32_t channels,
                  SampleEncoding encoding,
                  std::uint64_t maxDataBytes = 0);
    ~RecordingFile();  // not committed: the temporary file is removed, the target untouched
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    // Appends interleaved canonical floats (`frames` frames of Channels()); nullptr: silence.
    // Throws HostError (AudioFile) when the disk refuses or the format's limit is reached.
    void Write(const float* frames, std::size_t count);
    // Finalises the header and puts the file in place of the target.
    void Commit();
    // Gives the recording up at once: the temporary file goes (its space with it, for the other
    // recordings on a full disk), the target stays untouched. Nothing may be written after.
    void Abandon() noexcept;

    std::uint64_t Frames() const { return frames_; }
    std::uint32_t Channels() const { return channels_; }
    const RecordingFormat& Format() const { return format_; }
    const std::filesystem::path& Target() const { return target_; }

private:
    [[noreturn]] void Fail(const std::string& why) const;
    // Gives the unnamed file a temporary name beside the target and returns it.
    std::filesystem::path LinkUnnamed() const;

    std::filesystem::path target_;
    std::filesystem::path temp_;  // the named temporary file, if any
    int fd_ = -1;                 // the file's descriptor; -1 for standard output
    RecordingFormat format_;
    SampleEncoding encoding_;
    std::uint32_t channels_;
    std::uint64_t frames_ = 0;
    std::uint64_t maxDataBytes_ = 0;
    std::int64_t offer_ = -1;  // the file as offered to a supervisor (RecordingOffers.hpp)
    SNDFILE* handle_ = nullptr;
    std::unique_ptr<PipeStream> pipe_;  // standard output as a pipe: the stream's writer
    std::vector<std::int32_t> ints_;    // integer samples on their way out
    std::vector<short> shorts_;
};

}  // namespace halhost
