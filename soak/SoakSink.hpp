// SoakSink: the soak's recording client (its player is SoakSource.hpp). It checks each recorded
// frame on arrival against SampleCode for its input sample time, through the gains the kit
// applied on the way (the output device's volume before the ring, the input device's after it),
// and counts it as the right frame, silence, or foreign audio. The scheduler changes an output
// device's volume only once nothing written under the old one can still be read, so one gain per
// side holds for a whole session. Origins and gains are set between cycles (the scheduler
// thread); Store runs in the cycles and is real-time safe.
#pragma once
#include <cstdint>

#include "SampleCode.hpp"
#include "io/PlaySource.hpp"
#include "io/RecordSink.hpp"

namespace halsoak
{

struct FrameTally
{
    std::uint64_t Checked = 0;
    std::uint64_t Matched = 0;  // the frame played for this sample time
    std::uint64_t Silent = 0;
    std::uint64_t Foreign = 0;       // anything else
    std::int64_t FirstForeign = -1;  // its sample time
    float FirstGot[2] = {0.0f, 0.0f};
    float FirstWant[2] = {0.0f, 0.0f};

    void Add(const FrameTally& other);
};

class SoakSink final : public halhost::RecordSink
{
public:
    // The gains as read back from the volumes (0 when muted; 1 for a device without controls):
    // the output device's, applied before the ring, and the input device's, after it.
    SoakSink(Pair pair, float writeGain, float readGain);

    // The input sample time of the first recorded frame (DeviceIo::FirstInputSample).
    void SetOrigin(double firstInputSample);

    void Store(std::int64_t offset,
               std::uint32_t frames,
               std::uint32_t channels,
               const float* in) noexcept override;

    const FrameTally& Tally() const { return tally_; }

private:
    float Expected(std::int64_t sample, std::uint32_t channel) const noexcept;

    Pair pair_;
    float writeGain_;
    float readGain_;
    std::int64_t origin_ = 0;
    FrameTally tally_;
};

}  // namespace halsoak
