// WavHeader: the chunks of a RIFF WAVE file's header as tools that read it see them: the
// format chunk's tag, the extensible chunk's sub-format, the data chunk's size and offset.
// For tests that check what a writer put there. Header-only.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

namespace quendrel::test
{

struct WavHeader
{
    bool Ok = false;  // RIFF/WAVE with a format chunk before the data chunk
    std::uint32_t RiffSize = 0;
    std::uint16_t FormatTag = 0;  // 0xFFFE: WAVE_FORMAT_EXTENSIBLE
    std::uint16_t Channels = 0;
    std::uint16_t Bits = 0;
    std::uint16_t SubFormat = 0;  // extensible only: the GUID's first two bytes (3: float)
    bool StandardGuid = false;    // extensible only: xxxx0000-0000-0010-8000-00aa00389b71
    std::uint32_t DataSize = 0;   // a stream's: 0x7FFFF000, as sox writes it
    std::size_t DataOffset = 0;
};

inline std::uint32_t Le32(const std::string& b, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

inline std::uint16_t Le16(const std::string& b, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      (static_cast<unsigned char>(b[at + 1]) << 8));
}

// The header of the file's bytes (only the start is needed).
inline WavHeader ParseWavHeader(const std::string& bytes)
{
    WavHeader h;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return h;
    h.RiffSize = Le32(bytes, 4);
    bool format = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();)
    {
        const std::string id = bytes.substr(at, 4);
        const std::uint32_t size = Le32(bytes, at + 4);
        if (id == "data")
        {
            h.DataSize = size;
            h.DataOffset = at + 8;
            h.Ok = format;
            return h;
        }
        if (id == "fmt " && at + 8 + 16 <= bytes.size())
        {
            format = true;
            h.FormatTag = Le16(bytes, at + 8);
            h.Channels = Le16(bytes, at + 10);
            h.Bits = Le16(bytes, at + 22);
            if (h.FormatTag == 0xFFFE && size >= 40 && at + 8 + 40 <= bytes.size())
            {
                static const unsigned char kTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
                h.SubFormat = Le16(bytes, at + 8 + 24);
                h.StandardGuid = std::memcmp(bytes.data() + at + 8 + 26, kTail, 14) == 0;
            }
        }
        at += 8 + size + (size & 1);
    }
    return h;
}

}  // namespace quendrel::test
