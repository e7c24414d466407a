// VolumeControl.cpp: raw steps, the square-law curve, quantised setters and clamped processing.

#include <aspl/VolumeControl.hpp>

#include "PropertyTable.hpp"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__SSE__)
#include <immintrin.h>
#endif

namespace aspl
{

namespace
{
// Over this decibel span the curve is square-law, below it linear.
constexpr Float32 kSquareLawMinimumSpan = 30.0f;

// Real-time. clamp(sample × gain, -1, 1) as min(max(v, -1), 1): the same value for every v,
// a NaN included (each comparison is false, so v passes through both).
inline Float32 ScaleAndClamp(Float32 sample, Float32 gain) noexcept
{
    return std::min(std::max(sample * gain, -1.0f), 1.0f);
}

// The vector forms below rely on max_ps(lo, v) being "lo > v ? lo : v" and min_ps(hi, v)
// "hi < v ? hi : v", exactly the scalar form, NaN included. GCC does not turn the scalar
// comparisons into these instructions (it blends with masks, three times the work).

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ASPL_VOLUME_AVX 1
// Real-time. Eight samples at a time with AVX; returns how many it did.
__attribute__((target("avx"))) size_t ScaleAndClampAvx(Float32* samples,
                                                       size_t count,
                                                       Float32 gain) noexcept
{
    const __m256 g = _mm256_set1_ps(gain);
    const __m256 lo = _mm256_set1_ps(-1.0f);
    const __m256 hi = _mm256_set1_ps(1.0f);
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const __m256 v = _mm256_mul_ps(_mm256_loadu_ps(samples + i), g);
        _mm256_storeu_ps(samples + i, _mm256_min_ps(hi, _mm256_max_ps(lo, v)));
    }
    return i;
}

// Real-time: reads a flag the runtime filled in at start-up.
bool HasAvx() noexcept
{
#if defined(__AVX__)
    return true;
#else
    return __builtin_cpu_supports("avx");
#endif
}
#endif

// Real-time. Scales and clamps a leading part of the samples in place, as many as the widest
// vectors the processor has cover, and returns how many it did.
size_t ScaleAndClampBlock(Float32* samples, size_t count, Float32 gain) noexcept
{
    size_t i = 0;
#if defined(ASPL_VOLUME_AVX)
    if (HasAvx())
        i = ScaleAndClampAvx(samples, count, gain);
#endif
#if defined(__SSE__)
    const __m128 g = _mm_set1_ps(gain);
    const __m128 lo = _mm_set1_ps(-1.0f);
    const __m128 hi = _mm_set1_ps(1.0f);
    for (; i + 4 <= count; i += 4)
    {
        const __m128 v = _mm_mul_ps(_mm_loadu_ps(samples + i), g);
        _mm_storeu_ps(samples + i, _mm_min_ps(hi, _mm_max_ps(lo, v)));
    }
#else
    (void)samples;
    (void)count;
    (void)gain;
#endif
    return i;
}
}  // namespace

VolumeControl::VolumeControl(std::shared_ptr<const Context> context,
                             const VolumeControlParameters& params)
    : Object(std::move(context), "VolumeControl"),
      params_(params),
      raw_(params.MaxRawVolume),
      scalar_(1.0f)  // the maximum step is scalar 1 on either curve
{
}

AudioClassID VolumeControl::GetClass() const
{
    return kAudioVolumeControlClassID;
}

AudioClassID VolumeControl::GetBaseClass() const
{
    return kAudioLevelControlClassID;
}

bool VolumeControl::IsInstance(AudioClassID classID) const
{
    return classID == kAudioVolumeControlClassID || classID == kAudioLevelControlClassID ||
           classID == kAudioControlClassID || Object::IsInstance(classID);
}

AudioObjectPropertyScope VolumeControl::GetScope() const
{
    return params_.Scope;
}

AudioObjectPropertyElement VolumeControl::GetElement() const
{
    return kAudioObjectPropertyElementMain;
}

bool VolumeControl::IsSquareLaw() const
{
    return params_.MaxDecibelVolume - params_.MinDecibelVolume > kSquareLawMinimumSpan;
}

// Position of a raw value in the raw range, 0..1; a degenerate range counts as full.
Float32 VolumeControl::FractionOf(SInt32 raw) const
{
    const SInt32 span = params_.MaxRawVolume - params_.MinRawVolume;
    if (span <= 0)
        return 1.0f;
    const SInt32 clamped = std::clamp(raw, params_.MinRawVolume, params_.MaxRawVolume);
    return Float32(clamped - params_.MinRawVolume) / Float32(span);
}

SInt32 VolumeControl::GetRawValue() const
{
    return raw_.load();
}

Float32 VolumeControl::GetDecibelValue() const
{
    return params_.MinDecibelVolume +
           FractionOf(raw_.load()) * (params_.MaxDecibelVolume - params_.MinDecibelVolume);
}

Float32 VolumeControl::GetScalarValue() const
{
    return scalar_.load();
}

AudioValueRange VolumeControl::GetRawRange() const
{
    return {Float64(params_.MinRawVolume), Float64(params_.MaxRawVolume)};
}

AudioValueRange VolumeControl::GetDecibelRange() const
{
    return {Float64(params_.MinDecibelVolume), Float64(params_.MaxDecibelVolume)};
}

OSStatus VolumeControl::SetRawValue(SInt32 value)
{
    const SInt32 lo = std::min(params_.MinRawVolume, params_.MaxRawVolume);
    const SInt32 hi = std::max(params_.MinRawVolume, params_.MaxRawVolume);
    const SInt32 raw = std::clamp(value, lo, hi);
    const Float32 fraction = FractionOf(raw);
    scalar_.store(IsSquareLaw() ? fraction * fraction : fraction);
    if (raw_.exchange(raw) != raw)
    {
        NotifyPropertiesChanged(
            {kAudioLevelControlPropertyScalarValue, kAudioLevelControlPropertyDecibelValue},
            params_.Scope);
    }
    return kAudioHardwareNoError;
}

OSStatus VolumeControl::SetDecibelValue(Float32 value)
{
    const Float32 span = params_.MaxDecibelVolume - params_.MinDecibelVolume;
    const Float32 fraction =
        span > 0 ? std::clamp((value - params_.MinDecibelVolume) / span, 0.0f, 1.0f) : 1.0f;
    return SetRawValue(
        params_.MinRawVolume +
        SInt32(std::lround(fraction * Float32(params_.MaxRawVolume - params_.MinRawVolume))));
}

OSStatus VolumeControl::SetScalarValue(Float32 value)
{
    const Float32 scalar = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
    const Float32 fraction = IsSquareLaw() ? std::sqrt(scalar) : scalar;
    return SetRawValue(
        params_.MinRawVolume +
        SInt32(std::lround(fraction * Float32(params_.MaxRawVolume - params_.MinRawVolume))));
}

Float32 VolumeControl::ConvertScalarToDecibels(Float32 value) const
{
    const Float32 scalar = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
    const Float32 fraction = IsSquareLaw() ? std::sqrt(scalar) : scalar;
    return params_.MinDecibelVolume +
           fraction * (params_.MaxDecibelVolume - params_.MinDecibelVolume);
}

Float32 VolumeControl::ConvertDecibelsToScalar(Float32 value) const
{
    const Float32 span = params_.MaxDecibelVolume - params_.MinDecibelVolume;
    if (!(span > 0))
        return 1.0f;
    const Float32 fraction =
        std::isnan(value) ? 0.0f
                          : std::clamp((value - params_.MinDecibelVolume) / span, 0.0f, 1.0f);
    return IsSquareLaw() ? fraction * fraction : fraction;
}

void VolumeControl::ApplyProcessing(Float32* frames, UInt32 frameCount, UInt32 channelCount) const
{
    if (!frames)
        return;
    const Float32 gain = scalar_.load(std::memory_order_relaxed);
    const size_t count = size_t(frameCount) * channelCount;
    const size_t done = ScaleAndClampBlock(frames, count, gain);
    for (size_t i = done; i < count; ++i)
        frames[i] = ScaleAndClamp(frames[i], gain);
}

const detail::PropertyTable& VolumeControl::GetPropertyTable() const
{
    using V = VolumeControl;
    static const detail::PropertyTable table = [base = Object::GetPropertyTable()]() mutable
    {
        detail::PropertyTable t = base;
        t.Scalar<AudioObjectPropertyScope, V>(kAudioControlPropertyScope,
                                              [](const V& v, const auto&) { return v.GetScope(); });
        t.Scalar<AudioObjectPropertyElement, V>(
            kAudioControlPropertyElement, [](const V& v, const auto&) { return v.GetElement(); });
        t.SettableScalar<Float32, V>(
            kAudioLevelControlPropertyScalarValue,
            [](const V& v, const auto&) { return v.GetScalarValue(); },
            [](V& v, Float32 value) { return v.SetScalarValue(value); });
        t.SettableScalar<Float32, V>(
            kAudioLevelControlPropertyDecibelValue,
            [](const V& v, const auto&) { return v.GetDecibelValue(); },
            [](V& v, Float32 value) { return v.SetDecibelValue(value); });
        t.Scalar<AudioValueRange, V>(kAudioLevelControlPropertyDecibelRange,
                                     [](const V& v, const auto&) { return v.GetDecibelRange(); });
        // In-out conversions: the caller's buffer holds the value to convert.
        t.Scalar<Float32, V>(kAudioLevelControlPropertyConvertScalarToDecibels,
                             [](const V& v, const detail::PropertyRequest& r)
                             {
                                 Float32 in = 0;
                                 if (r.Data && r.DataSize >= sizeof(in))
                                     std::memcpy(&in, r.Data, sizeof(in));
                                 return v.ConvertScalarToDecibels(in);
                             });
        t.Scalar<Float32, V>(kAudioLevelControlPropertyConvertDecibelsToScalar,
                             [](const V& v, const detail::PropertyRequest& r)
                             {
                                 Float32 in = 0;
                                 if (r.Data && r.DataSize >= sizeof(in))
                                     std::memcpy(&in, r.Data, sizeof(in));
                                 return v.ConvertDecibelsToScalar(in);
                             });
        return t;
    }();
    return table;
}

}  // namespace aspl
