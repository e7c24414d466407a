#include "commands/CheckPlan.hpp"

#include <cmath>

#include "audio/TestSound.hpp"
#include "rules/DeviceNumbers.hpp"

namespace halhost
{
namespace
{

double RateOf(const DeviceNode& device)
{
    return device.SampleRate > 0 ? device.SampleRate : 48000.0;
}

// A recorder that keeps nothing: check looks at the calls, not at the audio, and a pass with a
// sleep in it spans many seconds.
class DiscardSink final : public RecordSink
{
public:
    void Store(std::int64_t, std::uint32_t, std::uint32_t, const float*) noexcept override {}
};

}  // namespace

std::vector<CheckPass> CheckPasses(const CheckOptions& check)
{
    // The first two passes have a client join and leave each device and B halved, then
    // doubled, mid-pass. The third sleeps for a while after a pass's length and runs as long
    // again after the wake.
    return {
        {"pass 1", check.BufferFrames, std::nullopt, check.BufferFrames / 2},
        {"pass 2", check.BufferFrames / 2, std::nullopt, check.BufferFrames},
        {"pass 3", check.BufferFrames, SystemSleep{check.Seconds, check.SleepSeconds}, 0},
    };
}

std::string WhyNoIo(const DeviceNode& device, const std::vector<Finding>& answers)
{
    if (!device.Alive)
        return "'livn' is 0 (the device says it is unusable)";
    if (device.Streams.empty())
        return "it lists no streams";
    for (const Finding& finding : answers)
        if (finding.What == Rule::AnswerValue && finding.Object == device.ID &&
            finding.Call.find("'stm#'") != std::string::npos)
            return "its stream list names objects it does not own";
    // IO is computed from these numbers: out of range, it is not set up (answer-number).
    if (const std::vector<NumberFault> faults = DeviceNumberFaults(device); !faults.empty())
        return NumberFaultText(faults.front());
    if (device.ZeroTimeStampPeriod == 0)
        return "its 'ring' is 0, so its zero time stamps cannot be followed (ring-zero)";
    return {};
}

std::vector<Finding> UncheckedDevices(const ObjectTree& tree, const std::vector<Finding>& answers)
{
    std::vector<Finding> findings;
    for (const DeviceNode& device : tree.Devices)
        if (const std::string why = WhyNoIo(device, answers); !why.empty())
            findings.push_back({Rule::IoNotChecked, device.ID, "StartIO (not called)",
                                "no IO was checked on this device: " + why});
    return findings;
}

std::vector<ClientPlan> PassClients(const ObjectTree& tree,
                                    const std::vector<Finding>& answers,
                                    const CheckPass& pass,
                                    double seconds)
{
    const bool lifetimes = pass.ChangeTo != 0;
    std::vector<ClientPlan> plans;
    std::uint32_t seed = 1;
    for (const DeviceNode& device : tree.Devices)
    {
        if (!WhyNoIo(device, answers).empty())
            continue;
        const double rate = RateOf(device);
        for (int i = 0; i < 2; ++i)
        {
            std::shared_ptr<PlaySource> play;
            std::shared_ptr<RecordSink> record;
            if (device.HasOutput())
                play = std::make_shared<PlaySource>(MakeTestSound(rate, seconds, seed++, false));
            if (device.HasInput())
                record = std::make_shared<DiscardSink>();
            ClientPlan plan{device.ID, play, record};
            const auto frame = [rate](double at)
            { return static_cast<std::int64_t>(std::llround(at * rate)); };
            if (lifetimes && i == 1)
                plan.Lifetime = ClientLifetime{frame(seconds / 4), frame(seconds * 3 / 4)};
            if (lifetimes && i == 0)
                plan.SetsBufferFrames = BufferChange{frame(seconds / 2), pass.ChangeTo};
            plans.push_back(plan);
        }
    }
    return plans;
}

}  // namespace halhost
