/*
 * Holds the rate, ring period, latencies and safety offsets of a device against fixed bounds and
 * returns one fault for each that lies outside. It works just on the DeviceNode it is given.
 */
#include "rules/DeviceNumbers.hpp"

#include <cmath>

#include "core/DecimalText.hpp"

namespace halhost
{
namespace
{

// The bound itself is allowed: 16777216 passes and 16777217 is a fault. The value is unsigned, so
// there is no lower test.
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
    // This test must come first: NaN fails both comparisons below and would pass unnoticed. The
    // chain gives the rate at most one fault.
    if (!std::isfinite(rate))
        faults.push_back({"'nsrt'", DecimalText(rate, 17), "not a finite number"});
    else if (rate < 0.0)
        faults.push_back({"'nsrt'", DecimalText(rate, 17), "below 0"});
    else if (rate > kMostNominalRate)
        faults.push_back({"'nsrt'", DecimalText(rate, 17),
                          "above " + DecimalText(kMostNominalRate, 17) + " Hz"});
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
