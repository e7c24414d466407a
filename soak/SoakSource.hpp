// SoakSource: the soak's playing client (its recorder is SoakSink.hpp). It plays SampleCode for
// each output sample time from the origin the scheduler sets between cycles; Fill runs in the
// cycles and is real-time safe.
#pragma once
#include <cstdint>

#include "SampleCode.hpp"
#include "io/PlaySource.hpp"

namespace halsoak
{

class SoakSource final : public halhost::PlaySource
{
public:
    explicit SoakSource(Pair pair);

    // The output sample time of the first played frame (DeviceIo::FirstOutputSample).
    void SetOrigin(double firstOutputSample);

    void Fill(std::int64_t offset,
              std::uint32_t frames,
              std::uint32_t channels,
              float* out) const noexcept override;

private:
    Pair pair_;
    std::int64_t origin_ = 0;
};

}  // namespace halsoak
