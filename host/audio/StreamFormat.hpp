// StreamFormat: the host's side of a stream's physical (native) format: which formats it can
// convert to and from the canonical 32-bit float interleaved form, and the conversions
// themselves, done in place when the device does not do the Convert operations. The
// conversions are real-time safe.
#pragma once
#include <CoreAudio/CoreAudioTypes.h>

#include <cstdint>
#include <string>

namespace halhost
{

enum class SampleEncoding
{
    Float32,
    Int16,
    Int32,
};

// The most channels a stream may have for this host to run it (its buffers are sized from them).
constexpr std::uint32_t kMostStreamChannels = 1024;

// True (and the encoding) when the host can convert the native format; else `why` says why.
bool NativeEncoding(const AudioStreamBasicDescription& format,
                    SampleEncoding& encoding,
                    std::string& why);

// Bytes one buffer of `frames` needs for either form: frames * max(native bytes, 4 * channels).
std::size_t StreamBufferBytes(const AudioStreamBasicDescription& format, std::uint32_t frames);

// Real-time. Native samples (in `buffer`) to canonical floats, in place.
void NativeToCanonical(SampleEncoding encoding, void* buffer, std::size_t samples) noexcept;
// Real-time. Canonical floats (in `buffer`) to native samples, in place (clamped for integers).
void CanonicalToNative(SampleEncoding encoding, void* buffer, std::size_t samples) noexcept;

}  // namespace halhost
