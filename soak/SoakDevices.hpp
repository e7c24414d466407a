// SoakDevices: the four devices of the bundle as the soak drives them: UID, pair, direction.
#pragma once
#include <array>

#include "SampleCode.hpp"
#include "product/ProductTable.hpp"

namespace halsoak
{

struct DeviceRole
{
    const char* UID;
    Pair Loop;
    bool Output;  // writes its pair's ring
};

// Each pair's writer first; the devices themselves are the product table's.
inline constexpr std::array<DeviceRole, 4> kRoles = {{
    {quendrel::product::kMicrophoneFeed.UID, Pair::Microphone, true},
    {quendrel::product::kMicrophone.UID, Pair::Microphone, false},
    {quendrel::product::kSpeaker.UID, Pair::Speaker, true},
    {quendrel::product::kSpeakerTap.UID, Pair::Speaker, false},
}};

}  // namespace halsoak
