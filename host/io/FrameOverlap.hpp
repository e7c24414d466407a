// FrameOverlap: which frames of a block placed by sample time fall inside a sound or a
// recording of a given length; the clients' audio places every block by it.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace halhost
{

// The frames [begin, end) of a block of `frames` starting `offset` frames in that fall inside
// a sound of `total` frames, as indices into the block; empty when none do.
struct Overlap
{
    std::size_t Begin = 0;
    std::size_t End = 0;
};

inline Overlap OverlapOf(std::int64_t offset, std::uint32_t frames, std::int64_t total) noexcept
{
    const std::int64_t begin = std::clamp<std::int64_t>(-offset, 0, frames);
    const std::int64_t end = std::clamp<std::int64_t>(total - offset, begin, frames);
    return {static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
}

}  // namespace halhost
