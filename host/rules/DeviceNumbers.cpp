#include "rules/DeviceNumbers.hpp"

#include <cmath>
#include <cstdio>

namespace halhost
{
namespace
{

std::string Shown(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

void CheckFrames(std::vector<NumberFault>& faults, const std::string& property, std::uint32_t value)
{
    if (value > kMostDeviceFrames)
        faults.push_back({property, std::to_string(value),
                          "above " + std::to_string(kMostDeviceFrames) + " frames"});
}

}  // namespace

std::vector<NumberFault> DeviceNumberFaults(const DeviceNode& device)
{
    std::vector<NumberFault> faults;
    const double rate = device.SampleRate;
    if (!std::isfinite(rate))
        faults.push_back({"'nsrt'", Shown(rate), "not a finite number"});
    else if (rate < 0.0)
        faults.push_back({"'nsrt'", Shown(rate), "below 0"});
    else if (rate > kMostNominalRate)
        faults.push_back({"'nsrt'", Shown(rate), "above " + Shown(kMostNominalRate) + " Hz"});
    CheckFrames(faults, "'ring'", device.ZeroTimeStampPeriod);
    CheckFrames(faults, "'ltnc' (input)", device.Input.Latency);
    CheckFrames(faults, "'ltnc' (output)", device.Output.Latency);
    CheckFrames(faults, "'saft' (input)", device.Input.SafetyOffset);
    CheckFrames(faults, "'saft' (output)", device.Output.SafetyOffset);
    for (const StreamNode& stream : device.Streams)
        CheckFrames(faults, "'ltnc' of stream " + std::to_string(stream.ID), stream.Latency);
    return faults;
}

std::string NumberFaultText(const NumberFault& fault)
{
    return fault.Property + " is " + fault.Value + ": " + fault.Why;
}

}  // namespace halhost
