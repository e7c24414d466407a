#include "audio/AudioInput.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "core/HostError.hpp"

namespace halhost
{
namespace
{

namespace fs = std::filesystem;

constexpr std::size_t kBlockFrames = 4096;
// Fewer bytes than any audio file's header.
constexpr off_t kShortestFile = 12;

[[noreturn]] void Fail(const fs::path& file, const std::string& why)
{
    throw HostError(ExitCode::AudioFile, "audio file " + file.string() + ": " + why);
}

// A descriptor for `file`, opened without blocking and checked to be a regular file of a
// sane size; standard input for "-" (a pipe or a file).
int OpenChecked(const fs::path& file)
{
    if (file == "-")
    {
        const int fd = dup(STDIN_FILENO);
        if (fd < 0)
            Fail("(standard input)", "cannot be read");
        return fd;
    }
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        if (errno == ENOENT || errno == ENOTDIR)
            Fail(file, "not found");
        if (errno == ELOOP)
            Fail(file, "is a loop of symbolic links");
        Fail(file, std::string("cannot be opened: ") + std::strerror(errno));
    }
    struct stat st
    {
    };
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        close(fd);
        Fail(file, S_ISDIR(st.st_mode) ? "is a folder, not a regular file" : "not a regular file");
    }
    if (st.st_size < kShortestFile)
    {
        close(fd);
        Fail(file, st.st_size == 0 ? "empty" : "too short to hold audio");
    }
    // A regular file never blocks; reads go on in the ordinary way.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The frames a RIFF WAVE header claims in its data chunk (its size over the fmt chunk's block
// size), read from the file itself: libsndfile trims a claim the file cannot hold, without a
// word. -1 for anything else.
std::int64_t WavClaimedFrames(int fd)
{
    unsigned char head[12];
    if (pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
        std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return -1;
    const auto le32 = [](const unsigned char* b)
    {
        return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
               std::uint32_t{b[3]} << 24;
    };
    std::uint32_t blockAlign = 0;
    off_t at = 12;
    // A few chunks at most come before the data; a hostile file cannot make this loop long.
    for (int chunk = 0; chunk < 64; ++chunk)
    {
        unsigned char header[8 + 14];  // a chunk's id and size, and a fmt body to blockAlign
        const ssize_t got = pread(fd, header, sizeof header, at);
        if (got < 8)
            return -1;
        const std::uint32_t size = le32(header + 4);
        if (std::memcmp(header, "fmt ", 4) == 0 && got == static_cast<ssize_t>(sizeof header))
            blockAlign = std::uint32_t{header[8 + 12]} | std::uint32_t{header[8 + 13]} << 8;
        // 0 and 0xFFFFFFFF: a length left open by a writer that streamed.
        if (std::memcmp(header, "data", 4) == 0)
            return blockAlign != 0 && size != 0 && size != 0xFFFFFFFFu
                       ? static_cast<std::int64_t>(size / blockAlign)
                       : -1;
        at += 8 + static_cast<off_t>(size) + (size & 1);
    }
    return -1;
}

}  // namespace

void CheckAudioInput(const fs::path& file)
{
    if (file != "-")
        close(OpenChecked(file));
}

SoundReader::SoundReader(const fs::path& file, double sampleRate)
    : file_(file == "-" ? fs::path("(standard input)") : file)
{
    const int fd = OpenChecked(file);
    const std::int64_t wavClaim = WavClaimedFrames(fd);
    handle_ = sf_open_fd(fd, SFM_READ, &info_, 1);
    if (handle_ == nullptr)
        Fail(file_, std::string("cannot be decoded: ") + sf_strerror(nullptr));
    try
    {
        Prepare(sampleRate);
        claimed_ = frames_ >= 0 ? std::max<std::int64_t>(wavClaim, info_.frames) : -1;
    }
    catch (...)
    {
        // A constructor that throws runs no destructor: let go of what is held here.
        sf_close(handle_);
        handle_ = nullptr;
        throw;
    }
}

void SoundReader::Prepare(double sampleRate)
{
    if (info_.channels < 1 || info_.channels > 2)
        Fail(file_, std::to_string(info_.channels) + " channels (only mono and stereo are played)");
    if (info_.samplerate < kMinFileRate || info_.samplerate > kMaxFileRate)
        Fail(file_, "sample rate " + std::to_string(info_.samplerate) + " Hz is not supported (" +
                        std::to_string(kMinFileRate) + " to " + std::to_string(kMaxFileRate) +
                        " Hz)");
    if (!(sampleRate >= kMinFileRate && sampleRate <= kMaxFileRate))
        Fail(file_, "cannot be played at " + std::to_string(sampleRate) + " Hz");
    const bool knownLength = info_.frames > 0 && info_.frames < SF_COUNT_MAX;
    if (info_.frames <= 0)
        Fail(file_, "no audio in it");
    ratio_ = sampleRate / info_.samplerate;
    if (knownLength)
        frames_ =
            static_cast<std::int64_t>(std::llround(static_cast<double>(info_.frames) * ratio_));
    raw_.resize(kBlockFrames * static_cast<std::size_t>(info_.channels));
    if (info_.samplerate != sampleRate)
    {
        int error = 0;
        // Room for one block, none of it pending: the converter is zero-phase (its first
        // output is the first input frame's instant), so anything fed ahead of the sound would
        // delay every frame of it and push its end past the length that is played.
        pending_.reserve(kBlockFrames * 2);
        converter_ = src_new(SRC_SINC_MEDIUM_QUALITY, 2, &error);
        if (converter_ == nullptr)
            Fail(file_, std::string("sample rate conversion failed: ") + src_strerror(error));
    }
}

SoundReader::~SoundReader()
{
    if (converter_ != nullptr)
        src_delete(converter_);
    if (handle_ != nullptr)
        sf_close(handle_);
}

std::size_t SoundReader::Decode(float* stereo, std::size_t frames)
{
    if (decodeEnded_)
        return 0;
    frames = std::min(frames, kBlockFrames);
    const sf_count_t got = sf_readf_float(handle_, raw_.data(), static_cast<sf_count_t>(frames));
    if (got < 0 || sf_error(handle_) != SF_ERR_NO_ERROR)
    {
        // A file of known length that breaks off (cut short) ends where it breaks, and
        // MissingFrames says how much it lacks; a file of unknown length has no such measure.
        if (got < 0 || frames_ < 0)
            Fail(file_, "cannot be decoded: " + std::string(sf_strerror(handle_)));
        breakReason_ = sf_strerror(handle_);
        decodeEnded_ = true;
    }
    for (sf_count_t i = 0; i < got; ++i)
    {
        const float left = raw_[static_cast<std::size_t>(i) * info_.channels];
        stereo[i * 2] = left;
        stereo[i * 2 + 1] = info_.channels == 2 ? raw_[static_cast<std::size_t>(i) * 2 + 1] : left;
    }
    decoded_ += got;
    decodeEnded_ = decodeEnded_ || got == 0;
    return static_cast<std::size_t>(got);
}

std::int64_t SoundReader::ClaimedFrames() const
{
    return claimed_;
}

std::int64_t SoundReader::MissingFrames() const
{
    const std::int64_t claimed = ClaimedFrames();
    // All that the decoder holds taken counts as the end too: Read stops there without asking
    // for more.
    const bool ended = decodeEnded_ || decoded_ >= static_cast<std::int64_t>(info_.frames);
    return ended && claimed > decoded_ ? claimed - decoded_ : 0;
}

std::size_t SoundReader::ReadRaw(float* out, std::size_t frames)
{
    std::size_t produced = 0;
    if (converter_ == nullptr)
    {
        while (produced < frames)
        {
            const std::size_t got = Decode(out + produced * 2, frames - produced);
            if (got == 0)
                break;
            produced += got;
        }
        return produced;
    }
    while (produced < frames)
    {
        const std::size_t available = pending_.size() / 2 - pendingStart_;
        if (pendingStart_ * 2 >= pending_.size() || available == 0)
        {
            if (!inputEnded_)
            {
                pending_.resize(kBlockFrames * 2);
                const std::size_t got = Decode(pending_.data(), kBlockFrames);
                pending_.resize(got * 2);
                pendingStart_ = 0;
                inputEnded_ = got == 0;
            }
        }
        SRC_DATA data{};
        data.data_in = pending_.data() + pendingStart_ * 2;
        data.input_frames = static_cast<long>(pending_.size() / 2 - pendingStart_);
        data.data_out = out + produced * 2;
        data.output_frames = static_cast<long>(frames - produced);
        data.src_ratio = ratio_;
        data.end_of_input = inputEnded_ ? 1 : 0;
        const int error = src_process(converter_, &data);
        if (error != 0)
            Fail(file_, std::string("sample rate conversion failed: ") + src_strerror(error));
        pendingStart_ += static_cast<std::size_t>(data.input_frames_used);
        produced += static_cast<std::size_t>(data.output_frames_gen);
        if (inputEnded_ && data.output_frames_gen == 0)
            break;
    }
    return produced;
}

// Exactly Frames() frames when the length is known: the converter's tail is cut or padded with
// silence, so a sound's length at the device's rate does not depend on the filter.
std::size_t SoundReader::Read(float* out, std::size_t frames)
{
    if (frames_ >= 0)
        frames = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(frames), frames_ - emitted_));
    std::size_t got = rawEnded_ ? 0 : ReadRaw(out, frames);
    if (got < frames)
        rawEnded_ = true;
    if (frames_ >= 0 && got < frames)
    {
        std::fill(out + got * 2, out + frames * 2, 0.0f);
        got = frames;
    }
    emitted_ += static_cast<std::int64_t>(got);
    return got;
}

}  // namespace halhost
