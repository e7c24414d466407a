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
