#include "audio/LengthHeader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/HostError.hpp"

namespace halhost
{
namespace
{

// Every container here has its data chunk within this much of the start (libsndfile pads
// CAF's header to 4 KiB).
constexpr std::size_t kHeaderRoom = 65536;
constexpr std::uint64_t k32Bits = 0xFFFFFFFFull;

[[noreturn]] void Fail(const char* what)
{
    throw HostError(ExitCode::AudioFile, std::string("the kept recording's header cannot be ") +
                                             what + ": " + std::strerror(errno));
}

// The file's first bytes, as far as kHeaderRoom.
class Head
{
public:
    Head(int fd, std::uint64_t length) : fd_(fd)
    {
        bytes_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, kHeaderRoom)));
        std::size_t got = 0;
        while (got < bytes_.size())
        {
            const ssize_t n =
                pread(fd, bytes_.data() + got, bytes_.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                Fail("read");
            got += static_cast<std::size_t>(n);
        }
    }

    std::size_t Size() const { return bytes_.size(); }
    bool Has(std::size_t at, std::size_t count) const
    {
        return at <= bytes_.size() && count <= bytes_.size() - at;
    }
    bool Is(std::size_t at, const char* id) const
    {
        const std::size_t count = std::strlen(id);
        return Has(at, count) && std::memcmp(bytes_.data() + at, id, count) == 0;
    }
    std::uint64_t Get(std::size_t at, unsigned bytes, bool bigEndian) const
    {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < bytes; ++i)
        {
            const unsigned shift = 8 * (bigEndian ? bytes - 1 - i : i);
            v |= static_cast<std::uint64_t>(bytes_[at + i]) << shift;
        }
        return v;
    }
    void Put(std::size_t at, unsigned bytes, bool bigEndian, std::uint64_t v)
    {
        for (unsigned i = 0; i < bytes; ++i)
        {
            const unsigned shift = 8 * (bigEndian ? bytes - 1 - i : i);
            bytes_[at + i] = static_cast<std::uint8_t>(v >> shift);
        }
    }
    void PutId(std::size_t at, const char* id) { std::memcpy(bytes_.data() + at, id, 4); }
    std::vector<std::uint8_t> Copy(std::size_t at, std::size_t count) const
    {
        return {bytes_.begin() + static_cast<std::ptrdiff_t>(at),
                bytes_.begin() + static_cast<std::ptrdiff_t>(at + count)};
    }
    void Paste(std::size_t at, const std::vector<std::uint8_t>& part)
    {
        std::memcpy(bytes_.data() + at, part.data(), part.size());
    }

    // Writes the first `count` bytes back and cuts the file at `length`.
    void Store(std::size_t count, std::uint64_t length) const
    {
        if (ftruncate(fd_, static_cast<off_t>(length)) != 0)
            Fail("written");
        std::size_t done = 0;
        while (done < count)
        {
            const ssize_t n =
                pwrite(fd_, bytes_.data() + done, count - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                Fail("written");
            done += static_cast<std::size_t>(n);
        }
    }

private:
    int fd_;
    std::vector<std::uint8_t> bytes_;
};

// Where the data lies and how wide a frame is, as the header says.
struct Layout
{
    std::size_t DataAt = 0;  // the first sample's offset
    std::uint64_t FrameBytes = 0;
};

std::uint64_t WholeFrames(const Layout& layout, std::uint64_t length)
{
    return length > layout.DataAt ? (length - layout.DataAt) / layout.FrameBytes : 0;
}

// RIFF WAVE or RF64: chunks of a 4-byte id and a little-endian 32-bit size, padded to even.
std::optional<std::uint64_t> Wave(Head& head, std::uint64_t length)
{
    bool rf64 = head.Is(0, "RF64");
    std::size_t fmt = 0, fact = 0, data = 0, ds64 = 0;
    std::size_t at = 12;
    while (data == 0 && head.Has(at, 8))
    {
        const std::uint64_t size = head.Get(at + 4, 4, false);
        if (head.Is(at, "fmt "))
            fmt = at;
        else if (head.Is(at, "fact"))
            fact = at;
        else if (head.Is(at, "ds64"))
            ds64 = at;
        else if (head.Is(at, "data"))
            data = at;
        at += 8 + static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeaderRoom)) + (size & 1);
    }
    if (fmt == 0 || data == 0 || !head.Has(fmt + 8, 16) ||
        (rf64 && (ds64 == 0 || !head.Has(ds64 + 8, 24))))
        return std::nullopt;
    Layout layout{data + 8, head.Get(fmt + 8 + 12, 2, false)};  // the block alignment
    if (layout.FrameBytes == 0)
        return std::nullopt;
    const std::uint64_t frames = WholeFrames(layout, length);
    const std::uint64_t bytes = frames * layout.FrameBytes;
    const std::uint64_t whole = layout.DataAt + bytes;
    if (!rf64 && whole - 8 > k32Bits)
    {
        // Past what RIFF's sizes hold: RF64, as libsndfile makes a growing WAV at its end. The
        // chunks before the data become ds64 (in the room the JUNK chunk keeps for it, and the
        // fact chunk's, which RF64 does without), the format, and a JUNK chunk filling the rest.
        // The chunks before the data must be the format's alone (as libsndfile writes them).
        const std::size_t room = data - 12;
        const std::size_t fmtBytes = 8 + static_cast<std::size_t>(head.Get(fmt + 4, 4, false));
        if (fmt > data || !head.Has(fmt, fmtBytes) || 36 + fmtBytes + 8 > room)
            return std::nullopt;
        const std::vector<std::uint8_t> format = head.Copy(fmt, fmtBytes);
        head.PutId(0, "RF64");
        head.PutId(12, "ds64");
        head.Put(16, 4, false, 28);
        ds64 = 12;
        head.Put(ds64 + 8 + 24, 4, false, 0);  // no table
        head.Paste(48, format);
        head.PutId(48 + fmtBytes, "JUNK");
        head.Put(48 + fmtBytes + 4, 4, false, room - 36 - fmtBytes - 8);
        rf64 = true;
        fact = 0;
    }
    if (rf64)
    {
        head.Put(4, 4, false, k32Bits);
        head.Put(ds64 + 8, 8, false, whole - 8);
        head.Put(ds64 + 16, 8, false, bytes);
        head.Put(ds64 + 24, 8, false, frames);
        head.Put(data + 4, 4, false, k32Bits);
    }
    else
    {
        head.Put(4, 4, false, whole - 8);
        head.Put(data + 4, 4, false, bytes);
    }
    if (fact != 0 && head.Has(fact + 8, 4))
        head.Put(fact + 8, 4, false, std::min(frames, k32Bits));
    head.Store(layout.DataAt, whole);
    return frames;
}

// Wave64: 16-byte GUID ids whose first four bytes name the chunk, 64-bit little-endian sizes
// that count the chunk's 24-byte header, chunks aligned to 8.
std::optional<std::uint64_t> Wave64(Head& head, std::uint64_t length)
{
    std::size_t fmt = 0, fact = 0, data = 0;
    std::size_t at = 40;
    while (data == 0 && head.Has(at, 24))
    {
        const std::uint64_t size = head.Get(at + 16, 8, false);
        if (head.Is(at, "fmt "))
            fmt = at;
        else if (head.Is(at, "fact"))
            fact = at;
        else if (head.Is(at, "data"))
            data = at;
        if (size < 24)
            break;
        at += static_cast<std::size_t>((std::min<std::uint64_t>(size, kHeaderRoom) + 7) & ~7ull);
    }
    if (fmt == 0 || data == 0 || !head.Has(fmt + 24, 16))
        return std::nullopt;
    Layout layout{data + 24, head.Get(fmt + 24 + 12, 2, false)};
    if (layout.FrameBytes == 0)
        return std::nullopt;
    const std::uint64_t frames = WholeFrames(layout, length);
    const std::uint64_t whole = layout.DataAt + frames * layout.FrameBytes;
    head.Put(16, 8, false, whole);
    head.Put(data + 16, 8, false, whole - data);
    if (fact != 0 && head.Has(fact + 24, 8))
        head.Put(fact + 24, 8, false, frames);
    head.Store(layout.DataAt, whole);
    return frames;
}

// AIFF and AIFC: chunks of a 4-byte id and a big-endian 32-bit size, padded to even; the frames
// in COMM; the samples in SSND after its offset and block size.
std::optional<std::uint64_t> Aiff(Head& head, std::uint64_t length)
{
    std::size_t comm = 0, ssnd = 0;
    std::size_t at = 12;
    while (ssnd == 0 && head.Has(at, 8))
    {
        const std::uint64_t size = head.Get(at + 4, 4, true);
        if (head.Is(at, "COMM"))
            comm = at;
        else if (head.Is(at, "SSND"))
            ssnd = at;
        at += 8 + static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeaderRoom)) + (size & 1);
    }
    if (comm == 0 || ssnd == 0 || !head.Has(comm + 8, 18) || !head.Has(ssnd + 8, 8))
        return std::nullopt;
    const std::uint64_t channels = head.Get(comm + 8, 2, true);
    const std::uint64_t bits = head.Get(comm + 8 + 6, 2, true);
    Layout layout{ssnd + 16 + static_cast<std::size_t>(head.Get(ssnd + 8, 4, true)),
                  channels * ((bits + 7) / 8)};
    if (layout.FrameBytes == 0 || layout.DataAt > head.Size())
        return std::nullopt;
    std::uint64_t frames = WholeFrames(layout, length);
    // Bounded by the 32-bit sizes (RecordingFile stops well before).
    frames = std::min(frames, (k32Bits - layout.DataAt) / layout.FrameBytes);
    const std::uint64_t bytes = frames * layout.FrameBytes;
    const std::uint64_t whole = layout.DataAt + bytes;
    head.Put(4, 4, true, whole - 8);
    head.Put(comm + 8 + 2, 4, true, frames);
    head.Put(ssnd + 4, 4, true, whole - ssnd - 8);
    head.Store(layout.DataAt, whole);
    return frames;
}

// CAF: chunks of a 4-byte type and a big-endian 64-bit size; the data chunk starts with a 4-byte
// edit count.
std::optional<std::uint64_t> Caf(Head& head, std::uint64_t length)
{
    std::size_t desc = 0, data = 0;
    std::size_t at = 8;
    while (data == 0 && head.Has(at, 12))
    {
        const std::uint64_t size = head.Get(at + 4, 8, true);
        if (head.Is(at, "desc"))
            desc = at;
        else if (head.Is(at, "data"))
            data = at;
        at += 12 + static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeaderRoom));
    }
    if (desc == 0 || data == 0 || !head.Has(desc + 12, 32) || !head.Has(data + 12, 4))
        return std::nullopt;
    Layout layout{data + 16, head.Get(desc + 12 + 16, 4, true)};  // bytes per packet
    if (layout.FrameBytes == 0)
        return std::nullopt;
    const std::uint64_t frames = WholeFrames(layout, length);
    const std::uint64_t whole = layout.DataAt + frames * layout.FrameBytes;
    head.Put(data + 4, 8, true, whole - data - 12);
    head.Store(layout.DataAt, whole);
    return frames;
}

// AU: a fixed header of big-endian 32-bit words: the data's offset and size, the encoding, the
// rate and the channels.
std::optional<std::uint64_t> Au(Head& head, std::uint64_t length)
{
    if (!head.Has(0, 24))
        return std::nullopt;
    std::uint64_t sampleBytes = 0;
    switch (head.Get(12, 4, true))
    {
        case 2:
            sampleBytes = 1;
            break;
        case 3:
            sampleBytes = 2;
            break;
        case 4:
            sampleBytes = 3;
            break;
        case 5:
        case 6:
            sampleBytes = 4;
            break;
        case 7:
            sampleBytes = 8;
            break;
        default:
            return std::nullopt;
    }
    Layout layout{static_cast<std::size_t>(head.Get(4, 4, true)),
                  sampleBytes * head.Get(20, 4, true)};
    if (layout.FrameBytes == 0 || layout.DataAt < 24 || layout.DataAt > head.Size())
        return std::nullopt;
    const std::uint64_t frames = WholeFrames(layout, length);
    const std::uint64_t bytes = frames * layout.FrameBytes;
    // AU's "size not known" past 32 bits: readers then take the data to the end.
    head.Put(8, 4, true, bytes < k32Bits ? bytes : k32Bits);
    head.Store(24, layout.DataAt + bytes);
    return frames;
}

}  // namespace

std::optional<std::uint64_t> SetSizesFromLength(int fd)
{
    struct stat st
    {
    };
    if (fstat(fd, &st) != 0)
        Fail("read");
    const auto length = static_cast<std::uint64_t>(st.st_size);
    Head head(fd, length);
    if ((head.Is(0, "RIFF") || head.Is(0, "RF64")) && head.Is(8, "WAVE"))
        return Wave(head, length);
    if (head.Is(0, "riff") && head.Is(24, "wave"))
        return Wave64(head, length);
    if (head.Is(0, "FORM") && (head.Is(8, "AIFF") || head.Is(8, "AIFC")))
        return Aiff(head, length);
    if (head.Is(0, "caff"))
        return Caf(head, length);
    if (head.Is(0, ".snd"))
        return Au(head, length);
    return std::nullopt;
}

}  // namespace halhost
