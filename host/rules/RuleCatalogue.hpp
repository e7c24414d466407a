// RuleCatalogue: every rule hal-host holds a driver to, once. Each rule has the name its
// findings carry, a severity, what it checks and where the obligation is stated. `check
// --rules`, docs/rules.md and every finding line come from this table; the checks themselves
// live where the facts are (the clock model, one device's IO, the answer rules, the check
// command) and name a rule from here.
//
// Severities: an error is a documented obligation broken (check fails); a warning is legal by
// the documentation but known to cause trouble, or a bound of this host's own choosing (check
// prints it and passes, unless --strict).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace halhost
{

enum class Severity : std::uint8_t
{
    Error,
    Warning,
};

// "error" or "warning".
const char* SeverityName(Severity severity) noexcept;

// One entry a rule; the order is the catalogue's (docs/rules.md lists them so). A new rule is a
// new entry here and a row in kRuleCatalogue, nothing else.
enum class Rule : std::uint8_t
{
    StampSpacing,       // consecutive stamps not the period apart
    StampStale,         // a stamp on the timeline but periods older than host time
    StampOffGrid,       // a stamp's sample time not a multiple of the period
    StampHostTime,      // a stamp's host time not later than the one before
    StampHostClock,     // a stamp's host time nowhere near the host's clock
    StampSeedNoJump,    // a new seed on a timeline that did not change
    StampRate,          // the stamps' rate far from the nominal rate
    AnswerSize,         // a documented property answered with the wrong size
    AnswerType,         // ... or the wrong type (a UID that is not a CFString)
    AnswerValue,        // ... or a value the rest contradicts (a stream the device does not own)
    WillDoChanged,      // WillDoIOOperation answers that changed while IO ran
    ChangeByNotice,     // an IO-affecting change announced through PropertiesChanged
    NoticeRedundant,    // ... announced again after the device had it performed
    IoOperationFailed,  // an IO operation returned an error
    CallFailed,         // AddDeviceClient, StartIO, GetZeroTimeStamp or Perform failed
    IoNotChecked,       // a listed device on which no IO could be checked
    // Property calls, consistency across objects, device and number sanity.
    DataSizeOverBuffer,     // outDataSize larger than inDataSize
    DataPastBuffer,         // bytes written past the caller's buffer
    DataSizeMismatch,       // the data call filled less than the size call answered
    UidTranslation,         // 'uidd' not translating a UID to its device
    OwnedByClass,           // a class-qualified 'ownd' contradicting 'ownd'
    UidUnique,              // two devices with one UID
    OwnerMismatch,          // an object's 'stdv' not the object whose 'ownd' lists it
    StreamDirection,        // a stream's 'sdir' not the scope that lists it
    PhysicalFormatMissing,  // a physical format not among the available ones
    RingZero,               // a device with streams and a 'ring' of 0
    CustomPropertyType,     // a custom property answering another type than 'cust' declares
    StreamRate,             // a stream format's rate not the device's nominal rate
    DeviceList,             // 'dev#' naming no object, the plug-in, a stream, a device twice
    NominalRate,            // a nominal rate not positive, finite and inside 'nsr#'
    OffsetBeyondRing,       // a safety offset or latency larger than the ring
    // Configuration values and the host's own sets.
    ConfigurationChangedUnasked,  // a configuration value changed outside Perform
    SetNotApplied,                // a set accepted, and the value read afterwards not the one set
    SetRefused,                   // a settable property refused a value of its own list
    // Numbers and events the host cannot take on trust.
    AnswerNumber,       // a device's rate, period, latency or safety offset out of IO's range
    AnswerTooLarge,     // a property claimed a size no host allocates
    StampNumber,        // a stamp's sample time not finite, or a host time out of range
    NotificationStorm,  // notifications faster than a host can follow
    // What a device must do in its IO, and how the IO thread must be treated.
    IoOperationRequired,    // ReadInput (input streams) or WriteMix (output streams) declined
    IoOperationNotInPlace,  // ReadInput, MixOutput or WriteMix answered "not in place"
    StartRefused,           // a further client's StartIO refused while IO ran
    StampFrozenAfterStop,   // stamps stood still while host time ran, after one client stopped
    IoBlocks,               // the IO thread gave up the processor inside an IO operation
    IoAllocates,            // ... allocated or freed memory there
    IoLocks,                // ... took a lock there (not the kit's own)
    IoKitLock,              // ... took the kit's per-device IO lock and look-up lock there
    IoHostCall,             // ... called the host's notification or storage functions there
};

struct RuleInfo
{
    Rule Id;
    const char* Name;  // as findings carry it: "stamp-spacing"
    Severity Level;
    const char* Checks;  // what the rule says, in a sentence
    const char* Source;  // where it is stated; "this host's judgement: ..." where it is ours
};

// Every rule, in the order of the enumeration.
extern const RuleInfo kRuleCatalogue[];
extern const std::size_t kRuleCount;

const RuleInfo& InfoOf(Rule rule) noexcept;
// The rule a finding name names, or nullptr.
const RuleInfo* RuleNamed(std::string_view name) noexcept;

inline const char* RuleName(Rule rule) noexcept
{
    return InfoOf(rule).Name;
}
inline const char* RuleText(Rule rule) noexcept
{
    return InfoOf(rule).Checks;
}
inline Severity SeverityOf(Rule rule) noexcept
{
    return InfoOf(rule).Level;
}

}  // namespace halhost
