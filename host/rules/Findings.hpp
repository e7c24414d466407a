// Findings: the audio server's rules a driver broke, each a finding naming its rule in the
// catalogue (rules/RuleCatalogue). The IO thread
// notes what it sees in a FindingLog (fixed records, no allocation); after IO the log is turned
// into Findings with the object, the call and the values in words, which `run` and `check`
// print. The rules themselves are checked where the facts are: the clock model (stamps), the
// device's IO (operations) and the check command (answers).
#pragma once
#include <CoreAudio/AudioServerPlugIn.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/CallRecord.hpp"
#include "rules/RuleCatalogue.hpp"

namespace halhost
{

struct Finding
{
    Finding() = default;
    Finding(Rule what, AudioObjectID object, std::string call, std::string values)
        : What(what), Object(object), Call(std::move(call)), Values(std::move(values))
    {
    }

    Rule What = Rule::StampSpacing;
    AudioObjectID Object = kAudioObjectUnknown;
    std::string Call;         // the driver call in which it showed
    std::string Values;       // what was seen, and what the rule expects
    std::string Pass;         // where in the check it showed ("answers", "pass 2"); run: empty
    std::uint64_t Count = 1;  // how many times it was seen alike
};

// Findings alike in rule, object, call, pass and values made one, with their counts summed; in
// the order of their first showing.
std::vector<Finding> Collapse(const std::vector<Finding>& findings);

// The host functions a plug-in may call, as bits (what an io-host-call finding counts).
enum HostCallBit : std::uint32_t
{
    kHostCallPropertiesChanged = 1u << 0,
    kHostCallConfigurationChange = 1u << 1,
    kHostCallCopyFromStorage = 1u << 2,
    kHostCallWriteToStorage = 1u << 3,
    kHostCallDeleteFromStorage = 1u << 4,
};

// A number as findings give it: every digit that tells it apart ("%.17g").
std::string NumberText(double value);
// Object IDs as findings list them: "3 4", or "none".
std::string IdsText(const std::vector<AudioObjectID>& ids);

// A property call as findings name it: "GetPropertyData 'stm#' 'inpt' 0" (selector and scope as
// codes as the host prints them, then the element), with " (qualified)" for a call given a
// qualifier.
std::string PropertyCallText(const char* call,
                             const AudioObjectPropertyAddress& address,
                             bool qualified = false);

// One finding as the IO thread notes it: numbers only.
struct IoFinding
{
    Rule What = Rule::StampSpacing;
    std::uint64_t Cycle = 0;  // cycles run on the device before it
    std::uint32_t Operation = 0;
    std::int32_t Status = 0;
    double Sample = 0.0;       // the stamp's sample time (stamp rules)
    double Expected = 0.0;     // what the rule expected there
    std::uint64_t Host = 0;    // the stamp's host time
    std::uint64_t Before = 0;  // the previous stamp's host time, or the seed before
    std::uint64_t Seed = 0;
    std::uint32_t Period = 0;            // 'ring' (stamp rules)
    std::uint32_t Client = 0;            // the client of the call (0: the host's own)
    DriverCall Call = DriverCall::None;  // the call it showed in (None: GetZeroTimeStamp)
    std::uint64_t Tally = 0;             // what the start-count and conduct rules counted
    std::uint64_t Count = 1;             // findings alike but for the cycle, from the one kept on
};

// Whether two findings of the IO thread say the same but for the cycle.
bool Alike(const IoFinding& a, const IoFinding& b) noexcept;

// Written by one real-time thread: the first kMax findings that differ are kept (one alike to
// a kept one adds to its count), all are counted. Read after that thread has stopped.
class FindingLog
{
public:
    static constexpr std::size_t kMax = 64;

    void Add(const IoFinding& finding) noexcept
    {
        ++count_;
        for (std::size_t i = 0; i < kept_; ++i)
            if (Alike(kept_entries_[i], finding))
            {
                kept_entries_[i].Count += finding.Count;
                return;
            }
        if (kept_ < kMax)
            kept_entries_[kept_++] = finding;
        else
            ++dropped_;
    }
    std::uint64_t Count() const noexcept { return count_; }
    // Findings counted but not kept (unlike every kept one, once the log was full).
    std::uint64_t Dropped() const noexcept { return dropped_; }
    std::vector<IoFinding> Kept() const
    {
        return {kept_entries_.begin(), kept_entries_.begin() + kept_};
    }

private:
    std::array<IoFinding, kMax> kept_entries_{};
    std::size_t kept_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t dropped_ = 0;
};

// The findings of one device's log in words; `more` names findings counted but not kept.
std::vector<Finding> DescribeIoFindings(AudioObjectID device, const FindingLog& log);

}  // namespace halhost
