#include "io/Peak.hpp"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace halhost
{

namespace
{

// "a > m ? a : m" skips a NaN sample (the comparison is false), as fmax does.
inline float MaxOf(float a, float m) noexcept
{
    return a > m ? a : m;
}

}  // namespace

float PeakOf(const float* samples, std::size_t count) noexcept
{
    float peak = 0.0f;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Two vectors of running maxima; max_ps(a, m) is "a > m ? a : m", the same as MaxOf.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 low = _mm_setzero_ps();
    __m128 high = _mm_setzero_ps();
    for (; i + 8 <= count; i += 8)
    {
        low = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i), magnitude), low);
        high = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i + 4), magnitude), high);
    }
    alignas(16) float lanes[8];
    _mm_store_ps(lanes, low);
    _mm_store_ps(lanes + 4, high);
    for (float lane : lanes)
        peak = MaxOf(lane, peak);
#endif
    for (; i < count; ++i)
        peak = MaxOf(std::fabs(samples[i]), peak);
    return peak;
}

}  // namespace halhost
