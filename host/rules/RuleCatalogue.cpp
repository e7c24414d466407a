#include "rules/RuleCatalogue.hpp"

namespace halhost
{

// Sources: [SPI] is AudioServerPlugIn.h's comments, [AHB] AudioHardwareBase.h's, [NULL] the
// platform's sample driver; where a bound or a reading is this host's own, the source says so.
const RuleInfo kRuleCatalogue[] = {
    {Rule::StampSpacing, "stamp-spacing", Severity::Error,
     "consecutive zero time stamps must be whole periods ('ring') apart",
     "[SPI] GetZeroTimeStamp; [AHB] kAudioDevicePropertyZeroTimeStampPeriod"},
    {Rule::StampOffGrid, "stamp-off-grid", Severity::Error,
     "a zero time stamp's sample time must be a multiple of the period",
     "[NULL] the sample driver's timeline starts at 0"},
    {Rule::StampHostTime, "stamp-host-time", Severity::Error,
     "zero time stamps' host times must increase", "[SPI] GetZeroTimeStamp"},
    {Rule::StampSeedNoJump, "stamp-seed-without-jump", Severity::Error,
     "a new seed means a new timeline; this one went on unchanged", "[SPI] GetZeroTimeStamp"},
    {Rule::StampRate, "stamp-rate", Severity::Error,
     "the zero time stamps' rate must be near the nominal rate",
     "this host's judgement: a bound of 1000 ppm"},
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
     "[SPI] PropertiesChanged, RequestDeviceConfigurationChange"},
    {Rule::IoOperationFailed, "io-operation-failed", Severity::Error,
     "an IO operation must not fail", "[SPI] DoIOOperation"},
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

const std::size_t kRuleCount = sizeof kRuleCatalogue / sizeof kRuleCatalogue[0];

const char* SeverityName(Severity severity) noexcept
{
    return severity == Severity::Error ? "error" : "warning";
}

const RuleInfo& InfoOf(Rule rule) noexcept
{
    return kRuleCatalogue[static_cast<std::size_t>(rule)];
}

const RuleInfo* RuleNamed(std::string_view name) noexcept
{
    for (std::size_t i = 0; i < kRuleCount; ++i)
        if (name == kRuleCatalogue[i].Name)
            return &kRuleCatalogue[i];
    return nullptr;
}

}  // namespace halhost
