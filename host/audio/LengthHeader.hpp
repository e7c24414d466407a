// LengthHeader: puts right the header of a recording whose writer died, from the file's length.
// A writer under a supervisor writes its header at open and at its normal end only (keeping it
// current after every write would cost the audio path a header rewrite a block); the supervisor,
// which never loads the plug-in, then makes the sizes in the header say what the file holds: the
// whole frames in the data chunk (trailing bytes of a frame never finished are dropped). The
// containers are the uncompressed ones RecordingFile writes, as libsndfile lays them out: WAV
// (made RF64 past 4 GiB, as libsndfile would), RF64, Wave64, CAF, AIFF/AIFC and AU.
#pragma once
#include <cstdint>
#include <optional>

namespace halhost
{

// Sets the sizes in the header of the open file `fd` (read and write) from its length, cutting
// it to whole frames; returns the frames it holds, or nullopt when the header is not one of
// those containers (or is too damaged to find its data in). Throws HostError (AudioFile) when
// the file cannot be read or written.
std::optional<std::uint64_t> SetSizesFromLength(int fd);

}  // namespace halhost
