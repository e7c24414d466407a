// RegularFile: reads a whole file that the host did not make (a state file, a bundle's
// Info.plist) without trusting what the path names: opened without blocking (a FIFO would
// wait for a writer forever), checked with fstat to be a regular file of a sane size (not
// /dev/zero, not a folder), read to its end. Anyone may call it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace halhost
{

struct FileRead
{
    enum class Outcome
    {
        Read,
        Missing,  // nothing at the path
        Refused,  // there, but not a regular file of at most the size asked, or unreadable
    };
    Outcome What = Outcome::Refused;
    std::vector<std::uint8_t> Bytes;  // when Read
    std::string Problem;              // when Refused: why, as a phrase ("is a FIFO, not ...")
};

FileRead ReadRegularFile(const std::filesystem::path& file, std::size_t largest);

}  // namespace halhost
