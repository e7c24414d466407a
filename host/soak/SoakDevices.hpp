// SoakDevices: the four devices of the bundle as the soak drives them: UID, pair, direction.
#pragma once
#include <array>

#include "SampleCode.hpp"

namespace halsoak
{

struct DeviceRole
{
    const char* UID;
    Pair Loop;
    bool Output;  // writes its pair's ring
};

inline constexpr std::array<DeviceRole, 4> kRoles = {{
    {"com.tallowmere.mic.driver.feed", Pair::Microphone, true},
    {"com.tallowmere.mic.driver.microphone", Pair::Microphone, false},
    {"com.tallowmere.mic.driver.speaker", Pair::Speaker, true},
    {"com.tallowmere.mic.driver.speaker.tap", Pair::Speaker, false},
}};

}  // namespace halsoak
