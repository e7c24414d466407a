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
    {Rule::IoOperationTooLong, "io-operation-too-long", Severity::Error,
     "an IO cycle must take less processor time than its frames last",
     "[SPI] IO runs on a real-time thread against a deadline"},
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
