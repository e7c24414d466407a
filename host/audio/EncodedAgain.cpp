#include "audio/EncodedAgain.hpp"

#include <sndfile.h>

#include <string>
#include <vector>

#include "audio/RecordingFile.hpp"
#include "core/HostError.hpp"

namespace halhost
{
namespace
{

struct Reader
{
    SNDFILE* Handle = nullptr;
    ~Reader()
    {
        if (Handle != nullptr)
            sf_close(Handle);
    }
};

}  // namespace

std::optional<std::uint64_t> EncodeAgain(int fd, const std::filesystem::path& target)
{
    // A description of its own: the writer's offset, which the descriptor shares, stays put.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    SF_INFO info{};
    Reader in{sf_open(self.c_str(), SFM_READ, &info)};
    if (in.Handle == nullptr || info.channels <= 0 || info.samplerate <= 0)
        return std::nullopt;
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    if (major != SF_FORMAT_FLAC && major != SF_FORMAT_OGG)
        return std::nullopt;
    // The encoding RecordingFile turns into the same subtype for the target's extension.
    const SampleEncoding encoding = subtype == SF_FORMAT_PCM_16   ? SampleEncoding::Int16
                                    : subtype == SF_FORMAT_PCM_24 ? SampleEncoding::Int32
                                                                  : SampleEncoding::Float32;
    try
    {
        RecordingFile out(target, info.samplerate, static_cast<std::uint32_t>(info.channels),
                          encoding);
        if (out.Format().Format != (major | subtype))
            return std::nullopt;
        constexpr sf_count_t kBlock = 4096;
        std::vector<float> block(static_cast<std::size_t>(kBlock) * out.Channels());
        // To the first frame that does not decode: the stream's cut end.
        for (;;)
        {
            const sf_count_t got = sf_readf_float(in.Handle, block.data(), kBlock);
            if (got <= 0)
                break;
            out.Write(block.data(), static_cast<std::size_t>(got));
        }
        out.Commit();
        return out.Frames();
    }
    catch (const HostError&)
    {
        // Not written (a full disk): the file is kept as it was left instead.
        return std::nullopt;
    }
}

}  // namespace halhost
