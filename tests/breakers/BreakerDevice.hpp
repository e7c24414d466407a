// What every breaker's device starts from: 48 kHz, two channels, and an input stream in the
// kit's default format at that rate (each breaker then bends its own things).
#pragma once
#include <aspl/Device.hpp>
#include <aspl/Stream.hpp>

#include <string>

namespace quendrel::breakers
{

inline constexpr Float64 kRate = 48000.0;

inline aspl::DeviceParameters DeviceNamed(std::string name)
{
    aspl::DeviceParameters params;
    params.Name = std::move(name);
    params.SampleRate = static_cast<UInt32>(kRate);
    params.ChannelCount = 2;
    return params;
}

inline aspl::StreamParameters InputAtRate()
{
    aspl::StreamParameters params;
    params.Direction = aspl::Direction::Input;
    params.Format.mSampleRate = kRate;
    return params;
}

}  // namespace quendrel::breakers
