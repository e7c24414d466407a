// Peak: the level a cycle's audio reaches, for the run's report.
#pragma once
#include <cstddef>

namespace halhost
{

// Real-time. The largest absolute sample value.
float PeakOf(const float* samples, std::size_t count) noexcept;

}  // namespace halhost
