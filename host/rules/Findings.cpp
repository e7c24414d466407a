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

}  // namespace

std::string PropertyCallText(const char* call,
                             const AudioObjectPropertyAddress& address,
                             bool qualified)
{
    return std::string(call) + " " + CodeText(address.mSelector) + " " + CodeText(address.mScope) +
           " " + std::to_string(address.mElement) + (qualified ? " (qualified)" : "");
}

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
                finding.Call = seen.Operation == 0 ? "GetZeroTimeStamp" : "DoIOOperation";
                finding.Values = cycle +
                                 (seen.Operation == 0 ? "" : OperationName(seen.Operation) + " ") +
                                 "returned " + std::to_string(seen.Status);
                break;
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
            case Rule::IoOperationTooLong:
                finding.Call = "IO cycle";
                finding.Values = cycle + "took " + Number(seen.Sample) +
                                 " us of processor time; its frames last " + Number(seen.Expected) +
                                 " us";
                break;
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
