// DeviceNumbers: the numbers a device reports that IO is computed from (its nominal rate,
// 'ring', latencies and safety offsets), checked against the range the host's tick and frame
// arithmetic holds before any of them is used. `check` turns each fault into an answer-number
// finding and runs no IO on that device; every other command refuses the device, naming the
// property. A rate of 0 is what the tree keeps for a rate it could not read (the answer rules
// report that read) and a period of 0 is one the clock model runs without; neither is a fault
// here. Pure functions; any thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "props/ObjectTree.hpp"

namespace halhost
{

// The bounds (the catalogue's answer-number rule states them and why).
constexpr double kMostNominalRate = 1'536'000.0;
constexpr std::uint32_t kMostDeviceFrames = 1u << 24;

struct NumberFault
{
    std::string Property;  // "'nsrt'", "'saft' (input)"
    std::string Value;     // as reported: "nan", "1e+300"
    std::string Why;       // "not a finite number", "above 1536000 Hz"
};

std::vector<NumberFault> DeviceNumberFaults(const DeviceNode& device);

// "'nsrt' is inf: not a finite number".
std::string NumberFaultText(const NumberFault& fault);

}  // namespace halhost
