#include "audio/RecordingFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>

#include "audio/EncodedAgain.hpp"
#include "audio/LengthHeader.hpp"
#include "core/DeadWriter.hpp"
#include "core/HostError.hpp"
#include "core/RecordingOffers.hpp"

namespace halhost
{
namespace
{

namespace fs = std::filesystem;

// A named temporary file is ".hh-<writer's pid>-...".
const std::string kTemporaryPrefix = ".hh-";

// The user's file-creation mask, read as the program starts, before any plug-in loads (one may
// change it, as it may the working directory) and while one thread runs (reading it means
// setting it for a moment).
const mode_t kUserMask = []
{
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}();

std::string RecordingWriterOf(const std::string& name)
{
    if (name.rfind(kTemporaryPrefix, 0) != 0)
        return {};
    const auto end = name.find('-', kTemporaryPrefix.size());
    return end == std::string::npos
               ? std::string()
               : name.substr(kTemporaryPrefix.size(), end - kTemporaryPrefix.size());
}

// What 32-bit chunk sizes can hold, less room for the header.
constexpr std::uint64_t k32BitLimit = 0xFFFFFFFFull - 65536;

[[noreturn]] void FailFile(const fs::path& file, const std::string& why)
{
    throw HostError(ExitCode::AudioFile, "audio file " + file.string() + ": " + why);
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool IsStandardOutput(const fs::path& file)
{
    return file == "-";
}

// True when standard output can seek (a regular file): a WAV header is finalised there. A
// pipe, a socket or a device cannot, and gets a stream.
bool StandardOutputSeeks()
{
    struct stat st
    {
    };
    return fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode) &&
           lseek(STDOUT_FILENO, 0, SEEK_CUR) >= 0;
}

void Put16(std::string& out, std::uint32_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// The data size a WAV stream's header gives when the length is not known: what sox writes to a
// pipe itself, and the largest that readers take as "to the end" (sox refuses a RIFF size of
// 0xFFFFFFFF). A multiple of every block size the host writes.
constexpr std::uint32_t kOpenDataBytes = 0x7FFFF000;

// The header of a WAV stream, as sox writes one to a pipe: the data size kOpenDataBytes, the
// RIFF size to match, and the format chunk sox writes for the samples: 16-bit PCM in one or two
// channels the plain 16-byte one; IEEE float in one or two channels the 18-byte one; anything
// else the extensible one (with the samples' sub-format and channel mask). A format other than
// plain PCM is followed by a fact chunk with the frames the open size holds.
std::string StreamedWavHeader(int rate, std::uint32_t channels, int subtype)
{
    const bool isFloat = subtype == SF_FORMAT_FLOAT;
    const std::uint32_t bits = subtype == SF_FORMAT_PCM_16 ? 16 : 32;
    const std::uint32_t block = channels * bits / 8;
    const bool fewChannels = channels <= 2;
    const bool plainPcm = fewChannels && !isFloat && bits == 16;
    const bool extensible = !fewChannels || (!isFloat && bits > 16);
    std::string format;
    Put16(format, extensible ? 0xFFFE : isFloat ? 3 : 1);  // WAVE_FORMAT_EXTENSIBLE, IEEE, PCM
    Put16(format, channels);
    Put32(format, static_cast<std::uint32_t>(rate));
    Put32(format, static_cast<std::uint32_t>(rate) * block);
    Put16(format, block);
    Put16(format, bits);
    if (extensible)
    {
        Put16(format, 22);                                             // the extension's size
        Put16(format, bits);                                           // valid bits
        Put32(format, channels == 1 ? 0x4 : channels == 2 ? 0x3 : 0);  // centre; left, right
        // KSDATAFORMAT_SUBTYPE_PCM or _IEEE_FLOAT: 0000000x-0000-0010-8000-00aa00389b71.
        Put32(format, isFloat ? 3 : 1);
        Put16(format, 0x0000);
        Put16(format, 0x0010);
        format += std::string("\x80\x00\x00\xAA\x00\x38\x9B\x71", 8);
    }
    else if (!plainPcm)
        Put16(format, 0);  // no extension
    std::string chunks = "fmt ";
    Put32(chunks, static_cast<std::uint32_t>(format.size()));
    chunks += format;
    if (!plainPcm)
    {
        chunks += "fact";
        Put32(chunks, 4);
        Put32(chunks, kOpenDataBytes / block);
    }
    chunks += "data";
    Put32(chunks, kOpenDataBytes);
    std::string h = "RIFF";
    Put32(h, static_cast<std::uint32_t>(4 + chunks.size()) + kOpenDataBytes);
    h += "WAVE";
    return h + chunks;
}

// Gives the open file `fd` a temporary name beside `target` and returns it: a name of its own
// first (linkat cannot replace the target), then the rename as for a named file; a writer killed
// in between leaves a name the next recording removes.
template <typename Failure>
fs::path LinkBeside(int fd, const fs::path& target, const Failure& fail)
{
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (unsigned attempt = 0;; ++attempt)
    {
        const fs::path name =
            folder / (kTemporaryPrefix + std::to_string(getpid()) + "-" + std::to_string(attempt));
        // AT_EMPTY_PATH needs a privilege; /proc/self/fd does not.
        if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ||
            linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return name;
        if (errno != EEXIST || attempt >= 1000)
            fail(std::string("cannot be put in place: ") + std::strerror(errno));
    }
}

}  // namespace

// Standard output as a pipe, written through libsndfile's virtual IO: the header goes out in
// one write with the first samples. A reader that tells the type from the first bytes it reads
// (sox takes a few hundred and cannot seek back on a pipe) then finds the header and samples
// together, however long the first cycle takes to come.
struct PipeStream
{
    int Fd = STDOUT_FILENO;
    std::string Pending;  // the header, until the first write
    sf_count_t Written = 0;

    // All of `size` bytes of `data`, after what is pending; false with errno set when the
    // pipe refuses them.
    bool Put(const void* data, std::size_t size)
    {
        if (Pending.empty() && size == 0)
            return true;
        iovec parts[2] = {{Pending.data(), Pending.size()}, {const_cast<void*>(data), size}};
        int first = Pending.empty() ? 1 : 0;
        while (first < 2)
        {
            const ssize_t n = writev(Fd, parts + first, 2 - first);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            std::size_t done = static_cast<std::size_t>(n);
            while (first < 2 && done >= parts[first].iov_len)
                done -= parts[first++].iov_len;
            if (first < 2)
            {
                parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + done;
                parts[first].iov_len -= done;
            }
        }
        Pending.clear();
        Written += static_cast<sf_count_t>(size);
        return true;
    }

    static SF_VIRTUAL_IO Calls()
    {
        SF_VIRTUAL_IO io{};
        io.get_filelen = [](void* self) { return static_cast<PipeStream*>(self)->Written; };
        // A pipe cannot seek: only asking where it is succeeds.
        io.seek = [](sf_count_t offset, int whence, void* self) -> sf_count_t {
            return offset == 0 && whence == SEEK_CUR ? static_cast<PipeStream*>(self)->Written : -1;
        };
        io.read = [](void*, sf_count_t, void*) -> sf_count_t { return 0; };
        io.write = [](const void* data, sf_count_t size, void* self) -> sf_count_t {
            return static_cast<PipeStream*>(self)->Put(data, static_cast<std::size_t>(size)) ? size
                                                                                             : 0;
        };
        io.tell = [](void* self) { return static_cast<PipeStream*>(self)->Written; };
        return io;
    }
};

RecordingFormat RecordingFormatFor(const fs::path& file, SampleEncoding encoding)
{
    struct Container
    {
        int Major;
        const char* Name;
        bool Lossless;  // holds the device's samples exactly
        bool Float;     // holds 32-bit float
        bool Limit32;   // sizes are 32-bit
    };
    static const std::map<std::string, Container> kContainers = {
        {".wav", {SF_FORMAT_RF64, "WAV (RF64 past 4 GiB)", true, true, false}},
        {".rf64", {SF_FORMAT_RF64, "RF64", true, true, false}},
        {".w64", {SF_FORMAT_W64, "Wave64", true, true, false}},
        {".caf", {SF_FORMAT_CAF, "CAF", true, true, false}},
        {".aiff", {SF_FORMAT_AIFF, "AIFF", true, true, true}},
        {".aif", {SF_FORMAT_AIFF, "AIFF", true, true, true}},
        {".au", {SF_FORMAT_AU, "AU", true, true, true}},
        {".flac", {SF_FORMAT_FLAC, "FLAC", true, false, false}},
        {".ogg", {SF_FORMAT_OGG, "Ogg Vorbis", false, false, false}},
        {".opus", {SF_FORMAT_OGG, "Ogg Opus", false, false, false}},
    };
    const std::string extension =
        IsStandardOutput(file) ? ".wav" : Lower(file.extension().string());
    const auto found = kContainers.find(extension);
    if (found == kContainers.end())
        FailFile(file, extension.empty()
                           ? "no extension to choose the file type by (e.g. .wav, .flac, .caf)"
                           : "unknown extension " + extension +
                                 " (.wav, .rf64, .w64, .caf, .aiff, .aif, .au, .flac, .ogg, "
                                 ".opus)");
    const Container& c = found->second;
    RecordingFormat format;
    format.GrowsToRf64 = extension == ".wav";
    format.MaxDataBytes = c.Limit32 ? k32BitLimit : 0;
    int subtype = SF_FORMAT_FLOAT;
    std::string samples = "32-bit float";
    format.BytesPerSample = 4;
    if (extension == ".ogg")
        subtype = SF_FORMAT_VORBIS, samples = "Vorbis (lossy)", format.BytesPerSample = 0;
    else if (extension == ".opus")
        subtype = SF_FORMAT_OPUS, samples = "Opus (lossy)", format.BytesPerSample = 0;
    else if (encoding == SampleEncoding::Int16)
        subtype = SF_FORMAT_PCM_16, samples = "16-bit integer", format.BytesPerSample = 2;
    else if (encoding == SampleEncoding::Int32 && extension != ".flac")
        subtype = SF_FORMAT_PCM_32, samples = "32-bit integer";
    else if (!c.Float)
        subtype = SF_FORMAT_PCM_24, samples = "24-bit integer", format.BytesPerSample = 0;
    format.Format = c.Major | subtype;
    format.Name = std::string(c.Name) + ", " + samples;
    return format;
}

void CheckRecordTarget(const fs::path& file)
{
    if (IsStandardOutput(file))
    {
        struct stat st
        {
        };
        if (fstat(STDOUT_FILENO, &st) != 0)
            FailFile("- (standard output)", "closed");
        if (isatty(STDOUT_FILENO))
            FailFile("- (standard output)",
                     "a terminal: redirect standard output to a file or a pipe");
        return;
    }
    if (file.filename().empty() || file.filename() == "." || file.filename() == "..")
        FailFile(file, "names a folder, not a file");
    struct stat st
    {
    };
    const int fileError = stat(file.c_str(), &st) == 0 ? 0 : errno;
    if (fileError == 0)
    {
        if (S_ISDIR(st.st_mode))
            FailFile(file, "is a folder; give a file name inside it");
        if (!S_ISREG(st.st_mode))
            FailFile(file, "exists and is not a regular file (a device, FIFO or socket); refused");
    }
    else if (fileError != ENOENT && fileError != ENOTDIR && fileError != ELOOP)
        FailFile(file, std::string("cannot be checked: ") + std::strerror(fileError));
    // Each way the folder can fail, told apart: the user's next step differs.
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    const std::string named = "folder " + folder.string();
    if (stat(folder.c_str(), &st) != 0)
        FailFile(file,
                 named + (errno == ENOENT  ? " does not exist"
                          : errno == ELOOP ? " is, or passes through, a loop of symbolic links"
                          : errno == ENOTDIR
                              ? " does not exist (a part of its path is a file)"
                              : " cannot be reached: " + std::string(std::strerror(errno))));
    if (!S_ISDIR(st.st_mode))
        FailFile(file, named + " is a file, not a folder");
    // The folder is fine, so the loop is the file's own name.
    if (fileError == ELOOP)
        FailFile(file, "is a loop of symbolic links");
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        FailFile(file, named + " cannot be written: " + std::strerror(errno));
}

RecordingFile::RecordingFile(const fs::path& target,
                             double sampleRate,
                             std::uint32_t channels,
                             SampleEncoding encoding,
                             std::uint64_t maxDataBytes)
    : target_(target),
      format_(RecordingFormatFor(target, encoding)),
      encoding_(encoding),
      channels_(channels)
{
    maxDataBytes_ = maxDataBytes != 0 ? maxDataBytes : format_.MaxDataBytes;
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(sampleRate));
    info.channels = static_cast<int>(channels);
    info.format = format_.Format;
    if (!sf_format_check(&info))
        Fail("libsndfile cannot write " + format_.Name + " at " + std::to_string(info.samplerate) +
             " Hz with " + std::to_string(channels) + " channels");
    int fd = -1;
    if (IsStandardOutput(target))
    {
        fd = STDOUT_FILENO;
        if (!StandardOutputSeeks())
        {
            // libsndfile writes no WAV to a pipe: the header here, the samples raw after it.
            const int subtype = format_.Format & SF_FORMAT_SUBMASK;
            pipe_ = std::make_unique<PipeStream>();
            pipe_->Pending = StreamedWavHeader(info.samplerate, channels, subtype);
            info.format = SF_FORMAT_RAW | subtype | SF_ENDIAN_LITTLE;
            format_.Format = info.format;
            format_.Name =
                "WAV stream (sizes left open), " + format_.Name.substr(format_.Name.find(", ") + 2);
            format_.GrowsToRf64 = false;
        }
    }
    else
    {
        // Same folder (so the rename is atomic). Unnamed where the filesystem allows it, so a
        // writer killed before Commit leaves nothing behind; else a short name (so it fits
        // whatever the target's) that carries this process's id, so the next recording into
        // the folder removes it.
        const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
        RemoveDeadWritersFiles(folder, RecordingWriterOf);
        fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            std::string pattern =
                (folder / (kTemporaryPrefix + std::to_string(getpid()) + "-XXXXXX")).string();
            fd = mkostemp(pattern.data(), O_CLOEXEC);
            if (fd < 0)
                Fail(std::string("cannot create a file in its folder: ") + std::strerror(errno));
            temp_ = pattern;
        }
        fd_ = fd;
        // The mode a new file would get, or the one the replaced file had.
        struct stat st
        {
        };
        mode_t mode = 0;
        if (stat(target.c_str(), &st) == 0)
            mode = st.st_mode & 07777;
        else
            mode = 0666 & ~kUserMask;
        fchmod(fd, mode);
    }
    // The descriptor stays this object's: Commit links an unnamed file after the header is
    // finalised.
    static SF_VIRTUAL_IO pipeCalls = PipeStream::Calls();
    handle_ = pipe_ ? sf_open_virtual(&pipeCalls, SFM_WRITE, &info, pipe_.get())
                    : sf_open_fd(fd, SFM_WRITE, &info, 0);
    if (handle_ == nullptr)
    {
        const std::string why = sf_strerror(nullptr);
        if (fd_ >= 0)
        {
            // No destructor runs for a constructor that throws.
            close(fd_);
            if (!temp_.empty())
                unlink(temp_.c_str());
        }
        Fail("cannot be written: " + why);
    }
    if (format_.GrowsToRf64)
        sf_command(handle_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    // Samples beyond full scale are clipped, not wrapped, where the file holds integers.
    sf_command(handle_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // A supervisor keeps the file if this process dies, and then sets its header's sizes from
    // its length (LengthHeader.hpp): nothing is rewritten here after each write.
    if (fd_ >= 0)
        offer_ = OfferRecording(fd_, target_);
}

RecordingFile::~RecordingFile()
{
    Abandon();
}

void RecordingFile::Abandon() noexcept
{
    WithdrawRecording(offer_);
    offer_ = -1;
    if (handle_ != nullptr)
        sf_close(handle_);
    handle_ = nullptr;
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    if (!temp_.empty())
    {
        std::error_code ec;
        fs::remove(temp_, ec);
        temp_.clear();
    }
}

void RecordingFile::Fail(const std::string& why) const
{
    FailFile(IsStandardOutput(target_) ? fs::path("- (standard output)") : target_, why);
}

void RecordingFile::Write(const float* frames, std::size_t count)
{
    if (count == 0)
        return;
    const std::size_t samples = count * channels_;
    if (maxDataBytes_ != 0 && format_.BytesPerSample != 0 &&
        (frames_ + count) * channels_ * format_.BytesPerSample > maxDataBytes_)
        Fail("the recording reached the " + std::to_string(maxDataBytes_) + "-byte limit of " +
             format_.Name + " at frame " + std::to_string(frames_) +
             "; record to .wav, .w64, .rf64 or .caf for longer");
    sf_count_t written = 0;
    const auto n = static_cast<sf_count_t>(count);
    errno = 0;
    // Integer devices' samples are k / 2^(bits-1): scaled back they are the device's integers.
    if (encoding_ == SampleEncoding::Int16 &&
        (format_.Format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16)
    {
        shorts_.resize(samples);
        for (std::size_t i = 0; i < samples; ++i)
            shorts_[i] =
                frames ? static_cast<short>(std::clamp(
                             std::lrint(static_cast<double>(frames[i]) * 32768.0), -32768L, 32767L))
                       : 0;
        written = sf_writef_short(handle_, shorts_.data(), n);
    }
    else if (encoding_ != SampleEncoding::Float32 &&
             (format_.Format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT)
    {
        ints_.resize(samples);
        const double scale = encoding_ == SampleEncoding::Int16 ? 32768.0 * 65536.0 : 2147483648.0;
        for (std::size_t i = 0; i < samples; ++i)
            ints_[i] = frames ? static_cast<std::int32_t>(
                                    std::clamp(std::llrint(static_cast<double>(frames[i]) * scale),
                                               -2147483648LL, 2147483647LL))
                              : 0;
        written = sf_writef_int(handle_, ints_.data(), n);
    }
    else if (frames != nullptr)
        written = sf_writef_float(handle_, frames, n);
    else
    {
        static const float kZeros[4096] = {};
        std::size_t left = samples;
        while (left > 0)
        {
            const std::size_t chunk = std::min<std::size_t>(left / channels_, 4096 / channels_);
            if (sf_writef_float(handle_, kZeros, static_cast<sf_count_t>(chunk)) !=
                static_cast<sf_count_t>(chunk))
                break;
            left -= chunk * channels_;
            written += static_cast<sf_count_t>(chunk);
        }
    }
    if (written != n)
        // The system's reason (a full disk) where there is one; libsndfile's says less.
        Fail("cannot be written at frame " + std::to_string(frames_ + written) + ": " +
             (errno != 0 ? std::strerror(errno) : sf_strerror(handle_)));
    frames_ += count;
}

void RecordingFile::Commit()
{
    SNDFILE* handle = handle_;
    handle_ = nullptr;
    if (sf_close(handle) != 0)
        Fail("cannot be finalised");
    // A stream that got no samples still carries its header.
    if (pipe_ && !pipe_->Pending.empty() && !pipe_->Put(nullptr, 0))
        Fail(std::string("cannot be written: ") + std::strerror(errno));
    if (fd_ < 0)
        return;
    if (temp_.empty())
        temp_ = LinkUnnamed();
    if (rename(temp_.c_str(), target_.c_str()) != 0)
        Fail(std::string("cannot be put in place: ") + std::strerror(errno));
    temp_.clear();
    WithdrawRecording(offer_);
    offer_ = -1;
    close(fd_);
    fd_ = -1;
}

std::filesystem::path RecordingFile::LinkUnnamed() const
{
    return LinkBeside(fd_, target_, [this](const std::string& why) { Fail(why); });
}

KeptRecording KeepRecordingFile(int fd, const std::filesystem::path& target)
{
    const auto fail = [&](const std::string& why) { FailFile(target, why); };
    // Its header says what it holds before it is in place.
    const std::optional<std::uint64_t> frames = SetSizesFromLength(fd);
    if (!frames)
        if (const std::optional<std::uint64_t> encoded = EncodeAgain(fd, target))
            return {*encoded, true};
    const fs::path name = LinkBeside(fd, target, fail);
    if (rename(name.c_str(), target.c_str()) != 0)
    {
        const int error = errno;
        unlink(name.c_str());
        fail(std::string("cannot be put in place: ") + std::strerror(error));
    }
    if (frames)
        return {*frames, false};
    // What its header says was written.
    SF_INFO info{};
    SNDFILE* file = sf_open(target.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return {};
    sf_close(file);
    return {info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0, false};
}

}  // namespace halhost
