/*
 * Holds the table of rules and looks rows up in it, by enumerator or by name. A row ties a Rule to
 * the name findings carry, its severity, its wording and its source, so a text changed here
 * changes wherever it is printed. InfoOf uses the enumerator's value as the row index, and the
 * header's RuleName, RuleText and SeverityOf go through it; RuleNamed goes the other way, from
 * text to row. The rows must therefore stand in exactly the order of the enumeration, one for each
 * enumerator. Everything here is constant data, so threads can read it without a lock.
 */
#include "rules/RuleCatalogue.hpp"

namespace halhost
{

// Sources: [SPI] is AudioServerPlugIn.h's comments, [AHB] AudioHardwareBase.h's, [NULL] the
// platform's sample driver; where a bound or a reading is this host's own, the source says so.
const RuleInfo kRuleCatalogue[] = {
    {Rule::StampSpacing, "stamp-spacing", Severity::Error,
     "the zero time stamp after one at sample time X must be at X + 'ring' (stamps that disagree "
     "with each other as to where the timeline is)",
     "[SPI] GetZeroTimeStamp; [AHB] kAudioDevicePropertyZeroTimeStampPeriod; platform.md C.9"},
    {Rule::StampStale, "stamp-stale", Severity::Warning,
     "GetZeroTimeStamp should return the most recent stamp; this one lies on the timeline but "
     "periods behind host time (the sample pattern of one period a call, after a sleep)",
     "[SPI] GetZeroTimeStamp returns the most recent stamp; platform.md C.9: the server copes"},
    {Rule::StampOffGrid, "stamp-off-grid", Severity::Warning,
     "zero time stamps' sample times are expected on multiples of 'ring', as the platform's "
     "sample driver and the kit place them",
     "this host's judgement: [NULL] and the kit start their timeline at 0; no documentation "
     "requires it (platform.md C.9, C.10)"},
    {Rule::StampHostTime, "stamp-host-time", Severity::Error,
     "zero time stamps' host times must increase", "[SPI] GetZeroTimeStamp; platform.md C.9"},
    {Rule::StampHostClock, "stamp-host-clock", Severity::Error,
     "a zero time stamp's host time is mach_absolute_time ticks: not later than a period after "
     "the host's now, and not before the host's clock began",
     "[SPI] GetZeroTimeStamp: the host time is in mach_absolute_time's ticks; platform.md C.3"},
    {Rule::StampSeedNoJump, "stamp-seed-without-jump", Severity::Error,
     "a new seed means a new timeline; this one went on unchanged",
     "[SPI] GetZeroTimeStamp; platform.md C.3"},
    {Rule::StampRate, "stamp-rate", Severity::Warning,
     "the zero time stamps' rate, from the first and the last stamp of a timeline, is near the "
     "nominal rate (not judged when 'cstb' says the clock is not stable)",
     "this host's judgement: a bound of 1000 ppm; the server follows a device off its rate "
     "(platform.md C.9)"},
    {Rule::AnswerSize, "answer-size", Severity::Error,
     "a documented property must answer with its documented size", "[AHB], [SPI]"},
    {Rule::AnswerType, "answer-type", Severity::Error,
     "a documented property must answer with its documented type", "[AHB], [SPI]"},
    {Rule::AnswerValue, "answer-value", Severity::Error,
     "a property's answer contradicts the device's other answers", "[AHB]"},
    {Rule::WillDoChanged, "will-do-changed", Severity::Error,
     "WillDoIOOperation answers may change only through a configuration change",
     "[SPI] WillDoIOOperation, PerformDeviceConfigurationChange"},
    {Rule::ChangeByNotice, "change-by-notification", Severity::Error,
     "a change that affects IO or structure must go through a configuration change, not "
     "PropertiesChanged",
     "[SPI] PropertiesChanged, RequestDeviceConfigurationChange; platform.md C.7, C.10"},
    {Rule::NoticeRedundant, "change-notice-redundant", Severity::Warning,
     "a change the device asked for and had performed is re-read by the server after Perform; "
     "announcing it through PropertiesChanged as well is redundant",
     "[SPI] PerformDeviceConfigurationChange: the device notifies only about controls and "
     "custom properties there; platform.md C.7"},
    {Rule::IoOperationFailed, "io-operation-failed", Severity::Error,
     "an IO operation must not fail", "[SPI] DoIOOperation"},
    {Rule::CallFailed, "call-failed", Severity::Error,
     "the calls that set up, time and reconfigure IO (AddDeviceClient, StartIO, "
     "GetZeroTimeStamp, PerformDeviceConfigurationChange) must succeed on a live device",
     "[SPI] AddDeviceClient, StartIO, GetZeroTimeStamp, PerformDeviceConfigurationChange; "
     "platform.md C.2, C.7"},
    {Rule::IoNotChecked, "io-not-checked", Severity::Warning,
     "every device listed is checked doing IO; one that is not alive, has no streams or "
     "answers a stream list that cannot be used is named with why no IO was checked",
     "this host's judgement: a check says what it did not check; [AHB] 'livn'"},
    // Property calls, consistency across objects, device and number sanity.
    {Rule::DataSizeOverBuffer, "data-size-over-buffer", Severity::Error,
     "GetPropertyData's outDataSize must not exceed inDataSize, the size of the caller's buffer",
     "[SPI] GetPropertyData"},
    {Rule::DataPastBuffer, "data-past-buffer", Severity::Error,
     "GetPropertyData must write nothing past the inDataSize bytes of the caller's buffer",
     "[SPI] GetPropertyData"},
    {Rule::DataSizeMismatch, "data-size-mismatch", Severity::Error,
     "GetPropertyData given the size GetPropertyDataSize answered must answer that size",
     "[SPI] GetPropertyDataSize, GetPropertyData"},
    {Rule::UidTranslation, "uid-translation", Severity::Error,
     "'uidd' must translate each device's UID to that device, and a UID no device has to "
     "kAudioObjectUnknown",
     "[AHB] kAudioPlugInPropertyTranslateUIDToDevice"},
    {Rule::OwnedByClass, "owned-by-class", Severity::Error,
     "'ownd' with a class qualifier must list every owned object of that class and nothing the "
     "object does not own",
     "[AHB] kAudioObjectPropertyOwnedObjects"},
    {Rule::UidUnique, "uid-unique", Severity::Error, "no two devices may have the same 'uid '",
     "[AHB] kAudioDevicePropertyDeviceUID"},
    {Rule::OwnerMismatch, "owner-mismatch", Severity::Error,
     "an object's owner ('stdv') must be the object whose 'ownd' lists it",
     "[AHB] kAudioObjectPropertyOwner, kAudioObjectPropertyOwnedObjects"},
    {Rule::StreamDirection, "stream-direction", Severity::Error,
     "a stream's 'sdir' must be 1 where the input scope's 'stm#' lists it and 0 where the "
     "output's does",
     "[AHB] kAudioStreamPropertyDirection, kAudioDevicePropertyStreams"},
    {Rule::PhysicalFormatMissing, "physical-format-unavailable", Severity::Error,
     "a stream's physical format ('pft ') must be one of its available physical formats ('pfta')",
     "[AHB] kAudioStreamPropertyPhysicalFormat, kAudioStreamPropertyAvailablePhysicalFormats"},
    {Rule::RingZero, "ring-zero", Severity::Error,
     "a device that does IO must have a zero time stamp period ('ring') above 0",
     "[SPI] GetZeroTimeStamp; [AHB] kAudioDevicePropertyZeroTimeStampPeriod"},
    {Rule::CustomPropertyType, "custom-property-type", Severity::Error,
     "a custom property must answer the type 'cust' declares for it, CFString or CFPropertyList "
     "(the only types supported)",
     "[SPI] kAudioObjectPropertyCustomPropertyInfoList"},
    {Rule::StreamRate, "stream-rate", Severity::Warning,
     "a stream format's sample rate differs from its device's nominal rate",
     "this host's judgement: no source requires them equal (platform.md C.10; the kit lets "
     "streams set their own), but clients take the device's rate for the stream's"},
    {Rule::DeviceList, "device-list", Severity::Error,
     "'dev#' must list each of the plug-in's devices once, and nothing that is not a device",
     "[AHB] kAudioPlugInPropertyDeviceList"},
    {Rule::NominalRate, "nominal-rate", Severity::Error,
     "a device's nominal rate must be a positive finite number inside its available ranges "
     "('nsr#')",
     "[AHB] kAudioDevicePropertyNominalSampleRate, "
     "kAudioDevicePropertyAvailableNominalSampleRates"},
    {Rule::OffsetBeyondRing, "offset-beyond-ring", Severity::Warning,
     "a device's safety offsets and latencies must not exceed its ring ('ring' frames)",
     "this host's judgement: 'ring' is usually the device's ring buffer (platform.md C.3); IO "
     "a safety offset away from the hardware (C.4), or audio held a latency long, beyond it "
     "cannot be in the ring"},
    // Configuration values and the host's own sets.
    {Rule::ConfigurationChangedUnasked, "configuration-changed-unasked", Severity::Error,
     "a configuration value (a stream's formats and their lists, the nominal rate and its list, "
     "'ring', latencies, safety offsets, the stream and control lists, 'fsz#', 'clok') may "
     "change only inside PerformDeviceConfigurationChange: never on its own, before Perform or "
     "after an Abort",
     "[SPI] RequestDeviceConfigurationChange, PerformDeviceConfigurationChange, "
     "AbortDeviceConfigurationChange (platform.md C.7, C.10); 'clok' and 'fsz#' counted among "
     "them by this host's judgement"},
    {Rule::SetNotApplied, "set-not-applied", Severity::Warning,
     "a settable property that accepted a value of its own list should read that value once "
     "the host has performed what the device asked for",
     "this host's judgement: [SPI] RequestDeviceConfigurationChange says a request promises no "
     "change, so this is legal, but the client that set the value is left unanswered"},
    {Rule::SetRefused, "set-refused", Severity::Warning,
     "a settable property should accept a value of its own available list",
     "this host's judgement: no documented obligation to accept one was found (platform.md "
     "C.10)"},
    {Rule::AnswerNumber, "answer-number", Severity::Error,
     "a device's nominal rate is a finite number, not negative and at most 1536000 Hz; its "
     "period ('ring'), latencies and safety offsets are at most 2^24 frames",
     "[AHB] 'nsrt', 'ring', 'ltnc', 'saft' are a rate and frame counts; the bounds (twice the "
     "highest rate in use, 768 kHz; about 5 minutes at 48 kHz) are this host's judgement, the "
     "range its tick and frame arithmetic holds"},
    {Rule::AnswerTooLarge, "answer-too-large", Severity::Error,
     "a property's size (GetPropertyDataSize) is at most 4 MiB",
     "[SPI] the host allocates the size the plug-in gives; the bound, far above the largest "
     "documented answer, is this host's judgement"},
    {Rule::StampNumber, "stamp-number", Severity::Error,
     "a zero time stamp's sample time is a finite number of at most 2^52 frames either side of "
     "0, and its host time below 2^62 ticks",
     "[SPI] GetZeroTimeStamp: a sample time and mach_absolute_time ticks; the bounds (exact "
     "whole numbers in a double; centuries of host time) are this host's judgement"},
    {Rule::NotificationStorm, "notification-storm", Severity::Warning,
     "a plug-in's PropertiesChanged and configuration-change requests come at most 1000 a "
     "second; the host coalesces what repeats and drops what passes its queue's bound",
     "this host's judgement: [SPI] PropertiesChanged is for changes, and each one costs the "
     "server a re-read"},
    // What a device must do in its IO, and the IO thread's real-time conduct.
    {Rule::IoOperationRequired, "io-operation-required", Severity::Error,
     "a device with input streams must do ReadInput, one with output streams WriteMix",
     "[SPI] WillDoIOOperation, kAudioServerPlugInIOOperationReadInput/WriteMix"},
    {Rule::IoOperationNotInPlace, "io-operation-not-in-place", Severity::Error,
     "ReadInput, MixOutput and WriteMix are always done in place",
     "[SPI] WillDoIOOperation, kAudioServerPlugInIOOperationReadInput/MixOutput/WriteMix"},
    {Rule::StartRefused, "start-refused", Severity::Error,
     "starts are counted: a further client's StartIO on a running device must succeed",
     "[SPI] StartIO"},
    {Rule::StampFrozenAfterStop, "stamp-frozen-after-stop", Severity::Error,
     "IO runs while any client has started it: after one of two clients stops, the zero time "
     "stamps must go on with host time",
     "[SPI] StartIO, StopIO, GetZeroTimeStamp"},
    {Rule::IoBlocks, "io-blocks", Severity::Error,
     "an IO operation must not block (the IO thread switched out of its own accord inside "
     "it; a preemption does not count)",
     "[SPI] IO runs on a real-time thread against a deadline; [AHB]"},
    {Rule::IoAllocates, "io-allocates", Severity::Error,
     "an IO operation must not allocate or free memory",
     "[SPI] real-time thread; platform.md C.6 [ASPL README]"},
    {Rule::IoLocks, "io-locks", Severity::Error,
     "an IO operation must not take a lock that other threads also take",
     "[SPI] no contended locks on the real-time thread; platform.md C.6 [ASPL README]"},
    {Rule::IoKitLock, "io-kit-lock", Severity::Warning,
     "the kit's per-device IO lock and its object look-ups' shared-mutex lock are taken on "
     "the IO thread: legal, but a thread preempted while holding one delays the cycle",
     "this host's judgement; platform.md C.9 (libc++'s std::shared_mutex)"},
    {Rule::IoHostCall, "io-host-call", Severity::Error,
     "PropertiesChanged, RequestDeviceConfigurationChange and the storage calls are not made "
     "from inside an IO operation",
     "[SPI] the host calls are not real-time safe; IO operations must not block"},
};

// Taken from the array itself, so a new row is counted without a second edit. It has to be worked
// out in this file: the header declares the array without a bound, and sizeof needs the complete
// type. The header's extern declarations also matter, because a const at namespace scope would
// otherwise be private to this file and users of the header would fail to link. With the rows
// above it comes to 47, so the valid indices run from 0 to 46.
const std::size_t kRuleCount = sizeof kRuleCatalogue / sizeof kRuleCatalogue[0];

// Gives the word for a severity as a string literal, so the caller neither frees it nor has to
// copy it to keep it. Joined with the header's SeverityOf it turns a rule into its word:
// Rule::StampStale leads to row 1, whose level is Severity::Warning, and so to "warning".
const char* SeverityName(Severity severity) noexcept
{
    // Only Error is tested and whatever else arrives reads as "warning". That is exact for the two
    // severities there are; a third one added to the enumeration would also print as "warning",
    // with no complaint from the compiler, until it gets a case of its own here.
    return severity == Severity::Error ? "error" : "warning";
}

// Finds a rule's row in constant time, without searching and without comparing the row's Id to the
// argument. This works because the enumeration gives no explicit values, so its members count up
// from 0 just as the rows do. If a row were inserted in the middle of the table but its enumerator
// appended at the end, the rules between would silently take on a neighbour's name, severity and
// text. The reference points into the table and stays valid for the whole run.
const RuleInfo& InfoOf(Rule rule) noexcept
{
    // The cast is needed because an enum class does not convert to an index by itself. No range
    // check follows, so the argument must be a real enumerator and not a number cast to Rule. For
    // example, Rule::IoNotChecked has the value 15 and picks the sixteenth row, "io-not-checked".
    // A Finding or IoFinding left at its defaults holds Rule::StampSpacing, value 0, and so reads
    // as "stamp-spacing" rather than as no rule.
    return kRuleCatalogue[static_cast<std::size_t>(rule)];
}

// Turns the name a finding carries back into its row, the reverse of InfoOf. It returns a pointer
// rather than a reference because the text may name no rule, and that is an ordinary outcome here,
// while InfoOf expects a valid rule. The pointer leads into the table, so the caller must not
// delete it and may keep it.
const RuleInfo* RuleNamed(std::string_view name) noexcept
{
    // A plain walk from the first row, short enough at 47 rows to need no index. The comparison is
    // between a string_view and a C string, so it goes by length and characters, not by address:
    // "stamp-rate" passes six rows and matches at index 6, while "stamp" alone matches nothing
    // although several names begin with it. Names must differ from each other, since a second row
    // with the same name could never be reached, and none may be null, since the comparison
    // measures its length.
    for (std::size_t i = 0; i < kRuleCount; ++i)
        if (name == kRuleCatalogue[i].Name)
            return &kRuleCatalogue[i];
    // Reached when no name matches exactly, which includes an empty name and one in other letter
    // case such as "Stamp-Rate". Callers have to test for this before they use the row.
    return nullptr;
}

}  // namespace halhost
