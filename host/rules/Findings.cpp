#include "rules/Findings.hpp"

#include <cstdio>

#include "props/FourCC.hpp"

namespace halhost
{
namespace
{

std::string Number(double value)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string OperationName(std::uint32_t operation)
{
    switch (operation)
    {
        case kAudioServerPlugInIOOperationThread:
            return "Thread";
        case kAudioServerPlugInIOOperationCycle:
            return "Cycle";
        case kAudioServerPlugInIOOperationReadInput:
            return "ReadInput";
        case kAudioServerPlugInIOOperationConvertInput:
            return "ConvertInput";
        case kAudioServerPlugInIOOperationProcessInput:
            return "ProcessInput";
        case kAudioServerPlugInIOOperationProcessOutput:
            return "ProcessOutput";
        case kAudioServerPlugInIOOperationMixOutput:
            return "MixOutput";
        case kAudioServerPlugInIOOperationProcessMix:
            return "ProcessMix";
        case kAudioServerPlugInIOOperationConvertMix:
            return "ConvertMix";
        case kAudioServerPlugInIOOperationWriteMix:
            return "WriteMix";
        default:
            return "operation " + std::to_string(operation);
    }
}

const char* CallName(IoCall call)
{
    switch (call)
    {
        case IoCall::GetZeroTimeStamp:
            return "GetZeroTimeStamp";
        case IoCall::BeginIOOperation:
            return "BeginIOOperation";
        case IoCall::DoIOOperation:
            return "DoIOOperation";
        case IoCall::EndIOOperation:
            return "EndIOOperation";
        case IoCall::WillDoIOOperation:
            return "WillDoIOOperation";
        case IoCall::StartIO:
            return "StartIO";
        case IoCall::AddDeviceClient:
            return "AddDeviceClient";
    }
    return "driver call";
}

std::string HostCallNames(std::uint32_t calls)
{
    static constexpr struct
    {
        std::uint32_t Bit;
        const char* Name;
    } kNames[] = {
        {kHostCallPropertiesChanged, "PropertiesChanged"},
        {kHostCallConfigurationChange, "RequestDeviceConfigurationChange"},
        {kHostCallCopyFromStorage, "CopyFromStorage"},
        {kHostCallWriteToStorage, "WriteToStorage"},
        {kHostCallDeleteFromStorage, "DeleteFromStorage"},
    };
    std::string text;
    for (const auto& name : kNames)
        if ((calls & name.Bit) != 0)
            text += (text.empty() ? "" : ", ") + std::string(name.Name);
    return text;
}

// "ReadInput for client 3", or the call alone for GetZeroTimeStamp.
std::string OperationOf(const IoFinding& seen)
{
    if (seen.Call == IoCall::GetZeroTimeStamp)
        return "GetZeroTimeStamp";
    return OperationName(seen.Operation) + " for client " + std::to_string(seen.Client);
}

}  // namespace

std::vector<Finding> DescribeIoFindings(AudioObjectID device, const FindingLog& log)
{
    std::vector<Finding> findings;
    for (const IoFinding& seen : log.Kept())
    {
        Finding finding;
        finding.What = seen.What;
        finding.Object = device;
        const std::string cycle = "cycle " + std::to_string(seen.Cycle) + ": ";
        switch (seen.What)
        {
            case Rule::StampSpacing:
            case Rule::StampOffGrid:
            case Rule::StampHostTime:
            case Rule::StampSeedNoJump:
                finding.Call = "GetZeroTimeStamp";
                finding.Values = cycle + "sample time " + Number(seen.Sample) + ", host time " +
                                 std::to_string(seen.Host) + ", seed " + std::to_string(seen.Seed);
                if (seen.What == Rule::StampHostTime)
                    finding.Values +=
                        "; the stamp before had host time " + std::to_string(seen.Before);
                else if (seen.What == Rule::StampSeedNoJump)
                    finding.Values += "; the seed before was " + std::to_string(seen.Before) +
                                      " and the old timeline had this stamp at sample time " +
                                      Number(seen.Expected);
                else
                    finding.Values += "; expected sample time " + Number(seen.Expected);
                break;
            case Rule::StampRate:
                finding.Call = "GetZeroTimeStamp";
                finding.Values = cycle + "rate " + Number(seen.Sample) +
                                 " ppm off nominal; the bound is " + Number(seen.Expected) + " ppm";
                break;
            case Rule::IoOperationFailed:
                finding.Call = CallName(seen.Call);
                finding.Values =
                    cycle +
                    (seen.Call == IoCall::GetZeroTimeStamp || seen.Call == IoCall::StartIO ||
                             seen.Call == IoCall::AddDeviceClient
                         ? "client " + std::to_string(seen.Client) + " "
                         : OperationOf(seen) + " ") +
                    "returned " + StatusText(seen.Status);
                break;
            case Rule::IoOperationRequired:
            case Rule::IoOperationNotInPlace:
                finding.Call = "WillDoIOOperation";
                finding.Values =
                    OperationOf(seen) +
                    (seen.What == Rule::IoOperationRequired
                         ? ": answered \"will not do\"; the device has " +
                               std::string(seen.Operation == kAudioServerPlugInIOOperationReadInput
                                               ? "input"
                                               : "output") +
                               " streams"
                         : ": answered \"not in place\"; it is always done in place");
                break;
            case Rule::StartRefused:
                finding.Call = "StartIO";
                finding.Values = cycle + "client " + std::to_string(seen.Client) +
                                 " refused with " + StatusText(seen.Status) + " while " +
                                 std::to_string(seen.Count) + " other client(s) had IO started";
                break;
            case Rule::StampFrozenAfterStop:
                finding.Call = "GetZeroTimeStamp";
                finding.Values = cycle + "after client " + std::to_string(seen.Client) +
                                 " stopped, with another still started, the stamp stayed at "
                                 "sample time " +
                                 Number(seen.Sample) + ", host time " + std::to_string(seen.Host) +
                                 " while host time reached " + std::to_string(seen.Before) +
                                 " (more than two periods on)";
                break;
            case Rule::IoBlocks:
            case Rule::IoAllocates:
            case Rule::IoLocks:
            case Rule::IoHostCall:
            {
                finding.Call = CallName(seen.Call);
                finding.Values = cycle + OperationOf(seen) + ": ";
                if (seen.What == Rule::IoBlocks)
                    finding.Values += std::to_string(seen.Count) +
                                      " voluntary context switch(es) of the IO thread";
                else if (seen.What == Rule::IoAllocates)
                    finding.Values += std::to_string(seen.Count) + " allocation(s) and " +
                                      std::to_string(seen.Before) + " free(s)";
                else if (seen.What == Rule::IoLocks)
                    finding.Values += std::to_string(seen.Count) + " lock(s) taken";
                else
                {
                    finding.Values +=
                        "called " + HostCallNames(static_cast<std::uint32_t>(seen.Count));
                }
                finding.Values += " (the first such cycle; later ones are not listed)";
                break;
            }
            case Rule::IoKitLock:
            {
                const auto perCycle = [&](std::uint64_t count)
                {
                    char text[32];
                    std::snprintf(text, sizeof text, "%.1f",
                                  static_cast<double>(count) / static_cast<double>(seen.Cycle));
                    return std::string(text);
                };
                finding.Call = "IO cycle";
                finding.Values = perCycle(seen.Count) +
                                 " acquisitions a cycle of the kit's per-device IO lock and " +
                                 perCycle(seen.Host) +
                                 " of its object look-ups' shared-mutex lock (over " +
                                 std::to_string(seen.Cycle) + " cycles";
                if (seen.Before > 0)
                    finding.Values += "; the IO thread waited for one of them " +
                                      std::to_string(seen.Before) + " times";
                finding.Values += ")";
                break;
            }
            case Rule::WillDoChanged:
            {
                auto answer = [](double code)
                {
                    const int bits = static_cast<int>(code);
                    return std::string((bits & 2) != 0 ? "will do" : "will not do") +
                           ((bits & 2) != 0 ? ((bits & 1) != 0 ? ", in place" : ", not in place")
                                            : "");
                };
                finding.Call = "WillDoIOOperation";
                finding.Values = cycle + OperationName(seen.Operation) + " for client " +
                                 std::to_string(seen.Host) + ": at start \"" + answer(seen.Sample) +
                                 "\", now \"" + answer(seen.Expected) + "\"";
                break;
            }
            default:
                finding.Values = cycle;
                break;
        }
        findings.push_back(std::move(finding));
    }
    if (log.Count() > log.Kept().size())
    {
        Finding more = findings.back();
        more.Values = std::to_string(log.Count() - log.Kept().size()) +
                      " more findings on this device, not kept";
        findings.push_back(std::move(more));
    }
    return findings;
}

}  // namespace halhost
