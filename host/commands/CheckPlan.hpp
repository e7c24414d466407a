// CheckPlan: what `check` does, decided before it runs: its passes (two buffer sizes with
// clients joining and leaving and B changing mid-pass, then a pass across a system sleep), the
// clients of each pass on every device IO can be checked on, and for every other device a
// finding that says why no IO was checked on it.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "commands/HostOptions.hpp"
#include "io/ClockChoice.hpp"
#include "props/ObjectTree.hpp"
#include "rules/Findings.hpp"
#include "tasks/IoDrive.hpp"

namespace halhost
{

struct CheckPass
{
    std::string Name;  // "pass 1"
    std::uint32_t Frames = 0;
    std::optional<SystemSleep> Sleep;
    std::uint32_t ChangeTo = 0;  // B from half-time on, with clients joining and leaving
};

std::vector<CheckPass> CheckPasses(const CheckOptions& check);

// Why no IO can be checked on `device` (not alive, no streams, a stream list naming objects it
// does not own, as `answers` found, a 'ring' of 0, an infinite rate); empty when it can.
std::string WhyNoIo(const DeviceNode& device, const std::vector<Finding>& answers);

// One io-not-checked finding for each device WhyNoIo names.
std::vector<Finding> UncheckedDevices(const ObjectTree& tree, const std::vector<Finding>& answers);

// Two clients on every device IO can be checked on: each records its input or plays the test
// sound into its output (a device with both does both). With a ChangeTo, the second joins the
// running device a quarter of `seconds` in and leaves it at three quarters, and the first sets
// the device's buffer frame size to ChangeTo at half-time.
std::vector<ClientPlan> PassClients(const ObjectTree& tree,
                                    const std::vector<Finding>& answers,
                                    const CheckPass& pass,
                                    double seconds);

}  // namespace halhost
