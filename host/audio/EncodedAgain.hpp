// EncodedAgain: keeps a compressed recording (FLAC, Ogg Vorbis, Ogg Opus) whose writer died.
// Such a file has no sizes to set: its encoder's last block never reached the disk and its
// stream was never ended (FLAC's STREAMINFO says nothing of its length, Ogg's last page is
// missing), so players may stop short or refuse it. It is decoded as far as it goes and written
// again, through libsndfile, into a clean file of the same format in its place: every frame
// that had reached the disk, less at most an encoder's block (FLAC) or an Ogg page; a lossy one
// is encoded a second time.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

namespace halhost
{

// Decodes the open file `fd` (a dead writer's) and puts a clean copy in place of `target`;
// returns the frames it holds, or nullopt when it is none of those formats, or cannot be
// decoded or written (`target` is then untouched).
std::optional<std::uint64_t> EncodeAgain(int fd, const std::filesystem::path& target);

}  // namespace halhost
