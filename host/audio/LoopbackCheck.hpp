// LoopbackCheck: compares what came back through a loopback pair with what was played: where
// the played sound starts in the recording (the delay) and whether every sample matches bit for
// bit, optionally after a gain applied the way the kit's volume processing does (multiply by
// the scalar, clamp to [-1, 1]). Pure; any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "audio/AudioFile.hpp"
#include "audio/GapLog.hpp"

namespace halhost
{

struct LoopbackResult
{
    bool Found = false;               // the recording holds anything at all
    std::int64_t Delay = 0;           // frames from played to recorded
    bool Exact = false;               // every sample equal, silence elsewhere
    std::size_t Mismatches = 0;       // samples that differ
    std::int64_t FirstMismatch = -1;  // frame of the played sound, or -1
    std::size_t Dropped = 0;          // samples silent where audio was due (dropouts allowed)
    std::int64_t FirstSound = -1;     // the recording's first frame not silent, or -1
};

// What the kit's volume stage makes of `in` at scalar `gain`.
float ApplyKitGain(float in, float gain) noexcept;

// With `allowDropouts`, a sample that came back as exact silence where audio was due counts as
// dropped, not as a mismatch (a cycle the host skipped); any other difference still fails.
LoopbackResult CheckLoopback(const StereoAudio& played,
                             const StereoAudio& recorded,
                             std::optional<float> gain,
                             bool allowDropouts = false);

// The same judged at `delay`, the delay the cycle model predicts, not at whatever the recording
// starts with: exact silence is forgiven only in the recording's frames `lost` (cycles skipped
// on either device), any other difference fails.
LoopbackResult CheckLoopbackAt(const StereoAudio& played,
                               const StereoAudio& recorded,
                               std::optional<float> gain,
                               std::int64_t delay,
                               const std::vector<FrameRange>& lost);

}  // namespace halhost
