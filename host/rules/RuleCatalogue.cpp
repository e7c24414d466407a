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
