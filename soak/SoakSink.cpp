/*
 * Sorts recorded frames into matched, silent and foreign by computing what should have arrived.
 * SetOrigin fixes the sample time of offset 0, Store adds the offset and asks Expected for the
 * sample after both gains, and FrameTally::Add later merges the session's counts into the report.
 */
#include "SoakSink.hpp"

#include <cmath>

#include "audio/LoopbackCheck.hpp"

namespace halsoak
{

void FrameTally::Add(const FrameTally& other)
{
    Checked += other.Checked;
    Matched += other.Matched;
    Silent += other.Silent;
    // Must be tested before Foreign is summed below, so that the details kept are those of the
    // first session that had a foreign frame.
    if (Foreign == 0 && other.Foreign != 0)
    {
        FirstForeign = other.FirstForeign;
        FirstGot[0] = other.FirstGot[0];
        FirstGot[1] = other.FirstGot[1];
        FirstWant[0] = other.FirstWant[0];
        FirstWant[1] = other.FirstWant[1];
    }
    Foreign += other.Foreign;
}

SoakSink::SoakSink(Pair pair, float writeGain, float readGain)
    : RecordSink(48000.0, 0), pair_(pair), writeGain_(writeGain), readGain_(readGain)
{
}

void SoakSink::SetOrigin(double firstInputSample)
{
    origin_ = std::llround(firstInputSample);
}

float SoakSink::Expected(std::int64_t sample, std::uint32_t channel) const noexcept
{
    // Each stage as the kit applies it: multiply by the scalar, clamp.
    const float written = halhost::ApplyKitGain(SampleCode(pair_, sample, channel), writeGain_);
    return halhost::ApplyKitGain(written, readGain_);
}

void SoakSink::Store(std::int64_t offset,
                     std::uint32_t frames,
                     std::uint32_t channels,
                     const float* in) noexcept
{
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        const std::int64_t sample = origin_ + offset + i;
        const float* frame = in + static_cast<std::size_t>(i) * channels;
        const float left = frame[0];
        const float right = channels > 1 ? frame[1] : frame[0];
        ++tally_.Checked;
        // Comes before the comparison, so a muted session's zeros count as silent and not as
        // matched, although zero is what Expected gives.
        if (left == 0.0f && right == 0.0f)
        {
            ++tally_.Silent;
            continue;
        }
        const float wantLeft = Expected(sample, 0);
        const float wantRight = Expected(sample, 1);
        // Exact equality works because Expected repeats the same float steps; a tolerance could
        // let a neighbouring sample pass.
        if (left == wantLeft && right == wantRight)
        {
            ++tally_.Matched;
            continue;
        }
        if (tally_.Foreign++ == 0)
        {
            tally_.FirstForeign = sample;
            tally_.FirstGot[0] = left;
            tally_.FirstGot[1] = right;
            tally_.FirstWant[0] = wantLeft;
            tally_.FirstWant[1] = wantRight;
        }
    }
}

}  // namespace halsoak
