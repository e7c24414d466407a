/*
 * Turns the compact records of an IO run into findings with readable text, and supplies the small
 * text helpers the rules share. DescribeIoFindings takes a device's log, picks the call and
 * wording by rule, and adds a closing entry if the log dropped records. The number fields of an
 * IoFinding change their meaning with its rule, so the switch there is the key to reading them.
 * Collapse works on finished findings and merges equal ones.
 */
#include "rules/Findings.hpp"

#include <algorithm>
#include <cstdio>

#include "core/DecimalText.hpp"
#include "props/FourCC.hpp"

namespace halhost
{
namespace
{

// Writes a signed value with one decimal, so 12.34 becomes "+12.3" and the direction of a
// deviation is visible. snprintf cuts a longer number to fit the buffer and still ends it.
std::string Fixed(double value)
{
    char text[48];
    std::snprintf(text, sizeof text, "%+.1f", value);
    return text;
}

// An operation code outside the known ones is shown as its number, so the finding keeps the
// information.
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

// Reads None as GetZeroTimeStamp. A rule in which None means something else must test for it
// before calling this.
const char* CallName(DriverCall call)
{
    return call == DriverCall::None ? "GetZeroTimeStamp" : DriverCallName(call);
}

// Expands a bit mask to names in table order, whatever order the calls were made in. A bit without
// a table row adds nothing, and a mask of 0 gives an empty text.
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
    // A stamp request belongs to no IO operation, so the operation and client fields are not shown
    // for it.
    if (seen.Call == DriverCall::GetZeroTimeStamp)
        return "GetZeroTimeStamp";
    return OperationName(seen.Operation) + " for client " + std::to_string(seen.Client);
}

}  // namespace

// Uses the same digit argument as DeviceNumberFaults, so a rate is written alike in both kinds of
// finding.
std::string NumberText(double value)
{
    return DecimalText(value, 17);
}

// Gives "2 5" for the IDs 2 and 5, and "none" for an empty list, so a sentence built around it has
// no gap.
std::string IdsText(const std::vector<AudioObjectID>& ids)
{
    std::string text;
    for (AudioObjectID id : ids)
        text += (text.empty() ? "" : " ") + std::to_string(id);
    return text.empty() ? "none" : text;
}

std::string PropertyCallText(const char* call,
                             const AudioObjectPropertyAddress& address,
                             bool qualified)
{
    return std::string(call) + " " + CodeText(address.mSelector) + " " + CodeText(address.mScope) +
           " " + std::to_string(address.mElement) + (qualified ? " (qualified)" : "");
}

// Cycle, Count and Tally are left out, so the same fault in a later cycle is still alike. The
// doubles are compared exactly, and a NaN in Sample or Expected makes a record unlike any other,
// itself included.
bool Alike(const IoFinding& a, const IoFinding& b) noexcept
{
    return a.What == b.What && a.Operation == b.Operation && a.Status == b.Status &&
           a.Sample == b.Sample && a.Expected == b.Expected && a.Host == b.Host &&
           a.Before == b.Before && a.Seed == b.Seed && a.Period == b.Period &&
           a.Client == b.Client && a.Call == b.Call;
}

// Keeps the first of equal findings in its place and adds the counts of the later ones to it:
// counts of 1 and 3 become one finding with 4. Pass is part of the comparison, so equal faults
// from different passes stay apart. Each finding is searched for among those kept, so the cost
// grows with the number of distinct ones.
std::vector<Finding> Collapse(const std::vector<Finding>& findings)
{
    std::vector<Finding> out;
    for (const Finding& finding : findings)
    {
        auto same =
            std::find_if(out.begin(), out.end(),
                         [&](const Finding& seen)
                         {
                             return seen.What == finding.What && seen.Object == finding.Object &&
                                    seen.Call == finding.Call && seen.Pass == finding.Pass &&
                                    seen.Values == finding.Values;
                         });
        if (same == out.end())
            out.push_back(finding);
        else
            same->Count += finding.Count;
    }
    return out;
}

// Makes one finding for each kept record, in the log's order, all on the given device. Whoever
// adds a rule must agree with the code that fills the record on what Sample, Expected, Before,
// Host and Tally carry.
std::vector<Finding> DescribeIoFindings(AudioObjectID device, const FindingLog& log)
{
    std::vector<Finding> findings;
    for (const IoFinding& seen : log.Kept())
    {
        Finding finding;
        finding.What = seen.What;
        finding.Object = device;
        finding.Count = seen.Count;
        // A record seen once reads "cycle 12: ", while a repeated one reads "from cycle 12: ",
        // because its text stands for more than that one cycle.
        const std::string cycle =
            (seen.Count > 1 ? "from cycle " : "cycle ") + std::to_string(seen.Cycle) + ": ";
        const std::string stamp = "sample time " + NumberText(seen.Sample) + ", host time " +
                                  std::to_string(seen.Host) + ", seed " + std::to_string(seen.Seed);
        switch (seen.What)
        {
            // These four share the stamp text and differ in the ending. Before holds the earlier
            // host time for one and the earlier seed for another, and Expected is a sample time in
            // the three endings that use it. The last branch is the spacing rule.
            case Rule::StampSpacing:
            case Rule::StampOffGrid:
            case Rule::StampHostTime:
            case Rule::StampSeedNoJump:
                finding.Call = "GetZeroTimeStamp";
                finding.Values = cycle + stamp;
                if (seen.What == Rule::StampHostTime)
                    finding.Values +=
                        "; the stamp before had host time " + std::to_string(seen.Before);
                else if (seen.What == Rule::StampSeedNoJump)
                    finding.Values += "; the seed before was " + std::to_string(seen.Before) +
                                      " and the old timeline had this stamp at sample time " +
                                      NumberText(seen.Expected);
                else if (seen.What == Rule::StampOffGrid)
                    finding.Values += "; not a multiple of the period " +
                                      std::to_string(seen.Period) + " (nearest below " +
                                      NumberText(seen.Expected) + ")";
                else
                    finding.Values += "; expected sample time " + NumberText(seen.Expected);
                break;
            case Rule::StampNumber:
                finding.Call = "GetZeroTimeStamp";
                finding.Values = cycle + stamp + "; the stamp is not used";
                break;
            case Rule::StampStale:
            {
                // The age is the distance to the most recent stamp in periods: with 32768
                // expected, 0 answered and a period of 16384 it is 2. A period of 0 gives an age
                // of 0 instead of a division by zero.
                const double periods =
                    seen.Period > 0 ? (seen.Expected - seen.Sample) / seen.Period : 0.0;
                finding.Call = "GetZeroTimeStamp";
                finding.Values = cycle + stamp + "; " + NumberText(periods) +
                                 " periods old at host time " + std::to_string(seen.Before) +
                                 " (the most recent stamp is at sample time " +
                                 NumberText(seen.Expected) +
                                 "); GetZeroTimeStamp should return the most recent stamp";
                break;
            }
            case Rule::StampHostClock:
                finding.Call = "GetZeroTimeStamp";
                {
                    // Status is no error code under this rule but the index of the phrase, from 0
                    // to 2. Before is the host time of the request and Expected the limit the
                    // stamp is held against, stored as a double and turned back to a whole number
                    // for the text.
                    const char* how[] = {
                        ", before the host's clock began at ",
                        ", more than a period ahead of it: later than ",
                        ", more than two periods behind it and not catching up: earlier than ",
                    };
                    finding.Values = cycle + stamp + "; asked at host time " +
                                     std::to_string(seen.Before) + how[seen.Status % 3] +
                                     std::to_string(static_cast<std::uint64_t>(seen.Expected));
                    break;
                }
            // Here Sample is a deviation in ppm and not a sample time, Expected is its bound, and
            // Before counts periods.
            case Rule::StampRate:
                finding.Call = "GetZeroTimeStamp";
                finding.Values = cycle + "rate " + Fixed(seen.Sample) +
                                 " ppm off nominal from the first stamp of the timeline to the "
                                 "last, " +
                                 std::to_string(seen.Before) + " periods apart; the bound is " +
                                 NumberText(seen.Expected) + " ppm";
                break;
            // None has to be caught here because CallName would turn it into GetZeroTimeStamp,
            // which is not the call that failed.
            case Rule::IoOperationFailed:
                // Begin, Do or End of the operation (Do unless named).
                finding.Call =
                    seen.Call == DriverCall::None ? "DoIOOperation" : CallName(seen.Call);
                finding.Values = cycle + OperationName(seen.Operation) + " for client " +
                                 std::to_string(seen.Client) + " returned " +
                                 StatusText(seen.Status);
                break;
            case Rule::CallFailed:
                finding.Call = CallName(seen.Call);
                finding.Values = cycle + "client " + std::to_string(seen.Client) + ": returned " +
                                 StatusText(seen.Status);
                break;
            // The answer is not tied to a cycle in the text, so the cycle prefix is left out. A
            // missing ReadInput is explained by input streams, any other operation by output
            // streams.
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
            // Tally is the number of other clients with IO started when this one was refused.
            case Rule::StartRefused:
                finding.Call = "StartIO";
                finding.Values = cycle + "client " + std::to_string(seen.Client) +
                                 " refused with " + StatusText(seen.Status) + " while " +
                                 std::to_string(seen.Tally) + " other client(s) had IO started";
                break;
            // Sample and Host describe the stamp that did not move. Expected and Before are the
            // host times between which it stayed the same.
            case Rule::StampFrozenAfterStop:
                finding.Call = "GetZeroTimeStamp";
                finding.Values = cycle + "after client " + std::to_string(seen.Client) +
                                 " stopped, with another still started, the stamp (sample time " +
                                 NumberText(seen.Sample) + ", host time " +
                                 std::to_string(seen.Host) + ") stayed the same from host time " +
                                 std::to_string(static_cast<std::uint64_t>(seen.Expected)) +
                                 " to " + std::to_string(seen.Before) + ", more than two periods";
                break;
            // The four rules on IO thread behaviour share the start and the closing remark. Tally
            // counts context switches, allocations or locks, depending on the rule, and Before
            // counts the frees that go with allocations.
            case Rule::IoBlocks:
            case Rule::IoAllocates:
            case Rule::IoLocks:
            case Rule::IoHostCall:
            {
                finding.Call = CallName(seen.Call);
                finding.Values = cycle + OperationOf(seen) + ": ";
                if (seen.What == Rule::IoBlocks)
                    finding.Values += std::to_string(seen.Tally) +
                                      " voluntary context switch(es) of the IO thread";
                else if (seen.What == Rule::IoAllocates)
                    finding.Values += std::to_string(seen.Tally) + " allocation(s) and " +
                                      std::to_string(seen.Before) + " free(s)";
                else if (seen.What == Rule::IoLocks)
                    finding.Values += std::to_string(seen.Tally) + " lock(s) taken";
                else
                {
                    // For this rule Tally is a mask of the host calls made and not a count, so it
                    // is narrowed to the width HostCallNames takes.
                    finding.Values +=
                        "called " + HostCallNames(static_cast<std::uint32_t>(seen.Tally));
                }
                finding.Values += " (the first such cycle; later ones are not listed)";
                break;
            }
            case Rule::IoKitLock:
            {
                // Under this rule Cycle is the number of cycles measured, not the position of one,
                // so it is the divisor: 30 acquisitions over 20 cycles read "1.5". For the same
                // reason the text does not begin with the cycle prefix. Tally and Host hold the
                // totals of the two locks, and Before the number of waits.
                const auto perCycle = [&](std::uint64_t count)
                {
                    char text[32];
                    std::snprintf(text, sizeof text, "%.1f",
                                  static_cast<double>(count) / static_cast<double>(seen.Cycle));
                    return std::string(text);
                };
                finding.Call = "IO cycle";
                finding.Values = perCycle(seen.Tally) +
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
                // The answers travel as small codes in Sample and Expected. Bit 2 says the
                // operation will be done and bit 1 that it is in place: 3 reads "will do, in
                // place", 2 reads "will do, not in place", and without bit 2 the other bit is
                // ignored.
                auto answer = [](double code)
                {
                    const int bits = static_cast<int>(code);
                    return std::string((bits & 2) != 0 ? "will do" : "will not do") +
                           ((bits & 2) != 0 ? ((bits & 1) != 0 ? ", in place" : ", not in place")
                                            : "");
                };
                finding.Call = "WillDoIOOperation";
                // The client is taken from Host here, unlike in the other cases that name one.
                finding.Values = cycle + OperationName(seen.Operation) + " for client " +
                                 std::to_string(seen.Host) + ": at start \"" + answer(seen.Sample) +
                                 "\", now \"" + answer(seen.Expected) + "\"";
                break;
            }
            // A rule without wording of its own still gives a finding with its cycle and count, so
            // nothing kept in the log is lost.
            default:
                finding.Values = cycle;
                break;
        }
        findings.push_back(std::move(finding));
    }
    if (log.Dropped() > 0)
    {
        // The closing entry takes its rule, object and call from the last finding, so it relies on
        // a log that dropped records having kept at least one. It is a copy, which leaves the
        // original unchanged, and its count goes back to 1 because the number dropped stands in
        // the text.
        Finding more = findings.back();
        more.Count = 1;
        more.Values = std::to_string(log.Dropped()) +
                      " more findings on this device, unlike those kept, not kept";
        findings.push_back(std::move(more));
    }
    return findings;
}

}  // namespace halhost
