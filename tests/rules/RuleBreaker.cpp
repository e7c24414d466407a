// A small plug-in on the kit that breaks exactly one of the audio server's rules, the one named
// by BREAK_MODE at build time ("none" keeps them all). One device with an input and an output
// stream at 48 kHz; its zero time stamps follow host time on a period of 4096 frames, and each
// mode bends one answer:
//   spacing      from the 8th period on, stamps one period ahead of host time (a jump once)
//   off-grid     sample times half a period off the grid, from the first stamp on
//   host-time    the 6th period's stamp carries the 5th period's host time
//   host-clock   host times counted from 0 at load instead of mach_absolute_time's ticks
//   seed         from the 5th period on, seed 2 on the unchanged timeline
//   rate         stamps 1% slower than the nominal rate
//   unstable     the same, with 'cstb' 0: a clock that says it is not stable
//   io-fails     the 10th ReadInput fails
//   start-refused  StartIO refuses every client after the first (kAudioHardwareNotRunningError)
//   no-streams   a second device with no streams (no IO can be checked on it)
//   perform-fails  asks for a configuration change on the first StartIO; its Perform returns
//                kAudioHardwareUnspecifiedError
//   notice-redundant  asks for a configuration change on the first StartIO and, inside
//                Perform, also announces 'nsrt' through PropertiesChanged
//   sleeps       the 5th ReadInput sleeps for 2 ms (blocks)
//   allocates    every ReadInput allocates and frees a block
//   locks        every ReadInput takes a mutex of its own (uncontended)
//   notifies     the 5th ReadInput calls the host's PropertiesChanged ('goin', a legal notice
//                anywhere else)
//   no-read-input  WillDoIOOperation declines ReadInput on a device with input streams
//   not-in-place   WillDoIOOperation answers WriteMix "not in place"
//   stop-freezes   any StopIO stops the clock, though another client still runs
//   add-refused    AddDeviceClient refuses every client but the first
//   uid-type     'uid ' answers a CFNumber
//   stream-list  'stm#' names an object the device does not own
//   rate-range   'nsra' holds only 44.1 kHz while 'nsrt' is 48 kHz
//   answer-size  'nsrt' answers 4 bytes (a Float32) instead of a Float64
//   will-do      ProcessInput's WillDoIOOperation answer turns to "no" once IO runs
//   notice       StartIO announces a rate change through PropertiesChanged
//   size-over    'nsr#' answers an outDataSize one range larger than the buffer it was given
//   past-buffer  'nsr#' writes one range past the buffer it was given
//   size-disagree  'lnam''s size call answers two references, its data call one
//   uidd         'uidd' translates every UID to kAudioObjectUnknown
//   owned-class  'ownd' given a class qualifier answers nothing
//   uid-twice    a second device with the same UID
//   owner        the input stream's 'stdv' answers the plug-in
//   direction    the input stream's 'sdir' answers 0 (output)
//   physical-format  the input stream's 'pfta' offers only 32-bit float, its format 16-bit
//   ring-zero    'ring' answers 0
//   custom-type  a custom property declared a CFString answers a CFNumber, one declared a
//                property list a CFURL (and a third, declared a property list, answers one)
//   stream-rate  the input stream runs at 44.1 kHz on the 48 kHz device (a warning)
//   device-list  'dev#' names the device, the plug-in, the input stream, the device again and
//                an object that does not exist
//   rate-zero    'nsrt' answers 0
//   offsets      safety offsets and latencies of two periods, both scopes (a warning each)
//   change-on-start        the first StartIO raises the device's latency, outside any Perform
//   change-on-join         the second AddDeviceClient raises its safety offset
//   change-in-io           the 100th ReadInput turns its 'clok' to 'raww'
// and, listing 44.1 and 48 kHz (a set of 'nsrt' asks for a configuration change, as the kit
// does, unless the mode says otherwise):
//   change-before-perform  a set takes the rate at once, then asks for the change
//   change-after-abort     an aborted change is made all the same
//   set-ignored            a set is accepted and does nothing
//   set-refused            a set of 44.1 kHz is refused
// and modes that break nothing:
//   format-change  the first StartIO asks for a change of the input stream to 32-bit float
//                  (a configuration change); performed while IO runs, every later ReadInput
//                  fails
//   format-24    its input stream's format is 24-bit packed integer (legal; a format hal-host
//                cannot run, so check cannot go on)
//   sample-pattern  the platform's sample pattern of zero time stamps: anchored at the first
//                  StartIO, computed from host time but advanced at most one period per call
//                  (after a sleep they lie on the timeline but are old, and catch up)
//   rate-change    lists 44.1 and 48 kHz and changes the rate through the kit's own
//                  request and Perform
#include <aspl/Driver.hpp>

#include <CoreAudio/AudioServerPlugIn.h>
#include <mach/mach_time.h>

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

#include "breakers/BentProperties.hpp"
#include "breakers/BreakerDevice.hpp"
#include "breakers/BreakerMode.hpp"
#include "breakers/DriverEntry.hpp"
#include "breakers/PeriodTimeline.hpp"

namespace
{

using namespace quendrel::breakers;

constexpr UInt32 kPeriod = 4096;

// `format` as 32-bit float.
AudioStreamBasicDescription FloatOf(AudioStreamBasicDescription format)
{
    format.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    format.mBitsPerChannel = 32;
    format.mBytesPerFrame = 4 * format.mChannelsPerFrame;
    format.mBytesPerPacket = format.mBytesPerFrame;
    return format;
}

// The modes whose 'nsr#' lists two rates.
bool TwoRates()
{
    return Mode("change-before-perform") || Mode("change-after-abort") || Mode("set-ignored") ||
           Mode("set-refused") || Mode("rate-change");
}

// The input stream: in format-change mode it offers the 16-bit integer format it starts with
// and 32-bit float (answered here rather than set at creation, where the kit would take its
// stream and device locks in the order opposite to a later change).
class BreakerStream final : public BentProperties<aspl::Stream>
{
public:
    BreakerStream(std::shared_ptr<const aspl::Context> context,
                  std::shared_ptr<aspl::Device> device,
                  const aspl::StreamParameters& params)
        : BentProperties(std::move(context), std::move(device), params), initial_(params.Format)
    {
    }

    std::vector<AudioStreamRangedDescription> GetAvailablePhysicalFormats() const override
    {
        if (Mode("physical-format"))
        {
            AudioStreamRangedDescription floating{};
            floating.mFormat = FloatOf(initial_);
            floating.mSampleRateRange = {kRate, kRate};
            return {floating};
        }
        if (!Mode("format-change"))
            return aspl::Stream::GetAvailablePhysicalFormats();
        AudioStreamRangedDescription integer{};
        integer.mFormat = initial_;
        integer.mSampleRateRange = {kRate, kRate};
        AudioStreamRangedDescription floating = integer;
        floating.mFormat = FloatOf(initial_);
        return {integer, floating};
    }

    bool BentAnswer(const PropertyAsk& ask, const PropertyBuffer& buffer) const override
    {
        const bool owner = Mode("owner") && ask.Selector == kAudioObjectPropertyOwner;
        const bool direction = Mode("direction") && ask.Selector == kAudioStreamPropertyDirection;
        if (owner || direction)
            return buffer.Put<UInt32>(owner ? kAudioObjectPlugInObject : 0);
        return false;
    }

    // Within PerformDeviceConfigurationChange.
    void ChangeFormat(const AudioStreamBasicDescription& format) { SetPhysicalFormatImpl(format); }

    // A set of 'pft ' asks for the change without holding the stream's lock: the kit's own
    // setter holds it while it asks the device, and its Perform then takes it under the device's
    // (the opposite order, which a thread checker reports as a possible deadlock).
    std::optional<OSStatus> BentSet(const PropertyAsk& ask,
                                    UInt32 inDataSize,
                                    const void* inData) override
    {
        const bool formats = Mode("format-change") || Mode("physical-format");
        if (!formats || ask.Selector != kAudioStreamPropertyPhysicalFormat)
            return std::nullopt;
        if (inDataSize != sizeof(AudioStreamBasicDescription))
            return kAudioHardwareBadPropertySizeError;
        AudioStreamBasicDescription format{};
        std::memcpy(&format, inData, sizeof format);
        bool listed = false;
        for (const AudioStreamRangedDescription& available : GetAvailablePhysicalFormats())
            listed = listed || std::memcmp(&available.mFormat, &format, sizeof format) == 0;
        if (!listed)
            return kAudioDeviceUnsupportedFormatError;
        RequestConfigurationChange([this, format] { ChangeFormat(format); });
        return kAudioHardwareNoError;
    }

private:
    AudioStreamBasicDescription initial_;
};

class BreakerDevice final : public BentProperties<aspl::Device>
{
public:
    using BentProperties::BentProperties;

    void SetInput(std::shared_ptr<BreakerStream> input) { input_ = std::move(input); }
    AudioObjectID InputID() const { return input_->GetID(); }

    OSStatus PerformConfigurationChange(AudioObjectID objectID,
                                        UInt64 changeAction,
                                        void* changeInfo) override
    {
        if (running_)
            performedWhileRunning_ = true;
        const OSStatus status =
            aspl::Device::PerformConfigurationChange(objectID, changeAction, changeInfo);
        return Mode("perform-fails") ? kAudioHardwareUnspecifiedError : status;
    }

    std::string GetDeviceUID() const override { return "rule-breaker:" + std::string(kMode); }

    std::vector<AudioValueRange> GetAvailableSampleRates() const override
    {
        if (Mode("rate-range"))
            return {{44100.0, 44100.0}};
        if (TwoRates())
            return {{44100.0, 44100.0}, {kRate, kRate}};
        return aspl::Device::GetAvailableSampleRates();
    }

    UInt32 GetLatency() const override { return aspl::Device::GetLatency() + latencyAdded_; }
    UInt32 GetSafetyOffset() const override
    {
        return aspl::Device::GetSafetyOffset() + safetyAdded_;
    }
    AudioDeviceClockAlgorithmSelector GetClockAlgorithm() const override
    {
        return rawClock_ ? kAudioDeviceClockAlgorithmRaw : aspl::Device::GetClockAlgorithm();
    }

    OSStatus AddClient(AudioObjectID objectID,
                       const AudioServerPlugInClientInfo* rawClientInfo) override
    {
        if (Mode("add-refused") && rawClientInfo != nullptr && rawClientInfo->mClientID > 1)
            return kAudioHardwareIllegalOperationError;
        const OSStatus status = aspl::Device::AddClient(objectID, rawClientInfo);
        if (Mode("change-on-join") && GetClientCount() == 2)
            safetyAdded_ = 32;
        return status;
    }

    OSStatus AbortConfigurationChange(AudioObjectID objectID,
                                      UInt64 changeAction,
                                      void* changeInfo) override
    {
        if (Mode("change-after-abort"))
            return aspl::Device::PerformConfigurationChange(objectID, changeAction, changeInfo);
        return aspl::Device::AbortConfigurationChange(objectID, changeAction, changeInfo);
    }

    std::optional<OSStatus> BentSet(const PropertyAsk& ask,
                                    UInt32 inDataSize,
                                    const void* inData) override
    {
        if (ask.Selector == kAudioDevicePropertyNominalSampleRate && inDataSize == sizeof(Float64))
        {
            Float64 rate = 0.0;
            std::memcpy(&rate, inData, sizeof rate);
            if (Mode("set-ignored"))
                return kAudioHardwareNoError;
            if (Mode("set-refused") && rate == 44100.0)
                return kAudioDeviceUnsupportedFormatError;
            if (Mode("change-before-perform"))
            {
                // Taken before the request is made, so the host sees it whenever it takes the
                // request up.
                SetNominalSampleRateImpl(rate);
                RequestConfigurationChange([this, rate] { SetNominalSampleRateImpl(rate); });
                return kAudioHardwareNoError;
            }
        }
        return std::nullopt;
    }

    std::vector<AudioObjectID> GetStreamIDs(AudioObjectPropertyScope scope) const override
    {
        std::vector<AudioObjectID> ids = aspl::Device::GetStreamIDs(scope);
        if (Mode("stream-list") && scope != kAudioObjectPropertyScopeOutput)
            ids.push_back(GetID() + 1000);
        return ids;
    }

protected:
    std::optional<UInt32> BentSize(const PropertyAsk& ask) const override
    {
        if (Mode("answer-size") && ask.Selector == kAudioDevicePropertyNominalSampleRate)
            return sizeof(Float32);
        if (Mode("size-disagree") && ask.Selector == kAudioObjectPropertyName)
            return 2 * sizeof(CFStringRef);
        if (Mode("owned-class") && ask.Selector == kAudioObjectPropertyOwnedObjects &&
            ask.QualifierSize != 0)
            return 0;
        return std::nullopt;
    }

    bool BentAnswer(const PropertyAsk& ask, const PropertyBuffer& buffer) const override
    {
        if (Mode("answer-size") && ask.Selector == kAudioDevicePropertyNominalSampleRate)
            return buffer.Put(static_cast<Float32>(kRate));
        if (Mode("uid-type") && ask.Selector == kAudioDevicePropertyDeviceUID &&
            buffer.Size >= sizeof(CFTypeRef))
        {
            const SInt32 value = 42;
            return buffer.Put(CFNumberCreate(nullptr, kCFNumberSInt32Type, &value));
        }
        if (Mode("owned-class") && ask.Selector == kAudioObjectPropertyOwnedObjects &&
            ask.QualifierSize != 0)
        {
            *buffer.OutSize = 0;
            return true;
        }
        if (Mode("ring-zero") && ask.Selector == kAudioDevicePropertyZeroTimeStampPeriod)
            return buffer.Put(UInt32{0});
        if (Mode("rate-zero") && ask.Selector == kAudioDevicePropertyNominalSampleRate)
            return buffer.Put(Float64{0.0});
        return false;
    }

    void AfterKitAnswer(const PropertyAsk& ask, const PropertyBuffer& buffer) const override
    {
        if (ask.Selector != kAudioDevicePropertyAvailableNominalSampleRates)
            return;
        if (Mode("size-over"))
            *buffer.OutSize += sizeof(AudioValueRange);
        if (Mode("past-buffer"))
        {
            const AudioValueRange extra{kRate, kRate};
            std::memcpy(static_cast<char*>(buffer.Data) + buffer.Size, &extra, sizeof extra);
        }
    }

    OSStatus StartIOImpl(UInt32 clientID, UInt32 startCount) override
    {
        if (Mode("start-refused") && startCount > 0)
            return kAudioHardwareNotRunningError;
        if (startCount == 0)
            frozen_ = false;
        const OSStatus status = aspl::Device::StartIOImpl(clientID, startCount);
        if (Mode("sample-pattern") && startCount == 0)
        {
            timeline_.AnchorNow();
            counted_ = 0;
        }
        running_ = true;
        if (Mode("perform-fails") && !changeAsked_.exchange(true))
            RequestConfigurationChange([] {});
        if (Mode("change-on-start"))
            latencyAdded_ = 64;
        if (Mode("notice-redundant") && !changeAsked_.exchange(true))
            RequestConfigurationChange(
                [this] { NotifyPropertiesChanged({kAudioDevicePropertyNominalSampleRate}); });
        if (Mode("format-change") && !changeAsked_.exchange(true))
        {
            const AudioStreamBasicDescription format = FloatOf(input_->GetPhysicalFormat());
            // Asked of the device, the format set when the host performs it (the kit's
            // Stream::SetPhysicalFormatAsync takes the stream's lock and then the device's,
            // the opposite of the order while a change is performed).
            auto input = input_;
            RequestConfigurationChange([input, format] { input->ChangeFormat(format); });
        }
        if (Mode("notice"))
            NotifyPropertiesChanged({kAudioDevicePropertyNominalSampleRate});
        return status;
    }

    OSStatus StopIOImpl(UInt32 clientID, UInt32 startCount) override
    {
        if (startCount == 0)
            running_ = false;
        if (Mode("stop-freezes"))
            frozen_ = true;
        return aspl::Device::StopIOImpl(clientID, startCount);
    }

    OSStatus GetZeroTimeStampImpl(UInt32,
                                  Float64* outSampleTime,
                                  UInt64* outHostTime,
                                  UInt64* outSeed) override
    {
        if (frozen_)
        {
            *outSampleTime = last_.Sample;
            *outHostTime = last_.Host;
            *outSeed = last_.Seed;
            return kAudioHardwareNoError;
        }
        const UInt64 now = mach_absolute_time();
        if (Mode("sample-pattern"))
        {
            // The next period once host time has reached it, one a call.
            if (static_cast<double>(now) >=
                static_cast<double>(timeline_.Anchor()) +
                    static_cast<double>(counted_ + 1) * timeline_.TicksPerPeriod())
                ++counted_;
            *outSampleTime = timeline_.SampleOf(static_cast<double>(counted_));
            *outHostTime = timeline_.HostOf(static_cast<double>(counted_));
            *outSeed = 1;
            return kAudioHardwareNoError;
        }
        const double periods = timeline_.PeriodsAt(now);
        const UInt64 k = static_cast<UInt64>(periods);
        double sample = timeline_.SampleOf(periods);
        UInt64 host = timeline_.HostOf(periods);
        UInt64 seed = 1;
        if (Mode("spacing") && k >= 8)
            sample += kPeriod;
        if (Mode("off-grid"))
            sample += kPeriod / 2;
        if (Mode("host-clock"))
            host -= timeline_.Anchor();
        if (Mode("host-time") && k == 6)
            host = timeline_.HostOf(5);
        if (Mode("seed") && k >= 5)
            seed = 2;
        *outSampleTime = sample;
        *outHostTime = host;
        *outSeed = seed;
        last_ = {sample, host, seed};
        return kAudioHardwareNoError;
    }

    OSStatus WillDoIOOperationImpl(UInt32 clientID,
                                   UInt32 operationID,
                                   Boolean* outWillDo,
                                   Boolean* outWillDoInPlace) override
    {
        const OSStatus status =
            aspl::Device::WillDoIOOperationImpl(clientID, operationID, outWillDo, outWillDoInPlace);
        if (Mode("will-do") && running_ && operationID == kAudioServerPlugInIOOperationProcessInput)
            *outWillDo = false;
        if (Mode("no-read-input") && operationID == kAudioServerPlugInIOOperationReadInput)
            *outWillDo = false;
        if (Mode("not-in-place") && operationID == kAudioServerPlugInIOOperationWriteMix)
            *outWillDoInPlace = false;
        return status;
    }

    OSStatus DoIOOperationImpl(AudioObjectID streamID,
                               UInt32 clientID,
                               UInt32 operationID,
                               UInt32 ioBufferFrameSize,
                               const AudioServerPlugInIOCycleInfo* ioCycleInfo,
                               void* ioMainBuffer,
                               void* ioSecondaryBuffer) override
    {
        if (operationID == kAudioServerPlugInIOOperationReadInput)
        {
            ++reads_;
            if (performedWhileRunning_)
                return kAudioHardwareIllegalOperationError;
            if (Mode("format-change"))
            {
                // Half scale in whatever format the stream has now: a host that did not read
                // the format again after the change records something else.
                const AudioStreamBasicDescription format = input_->GetPhysicalFormat();
                const UInt32 samples = ioBufferFrameSize * format.mChannelsPerFrame;
                if ((format.mFormatFlags & kAudioFormatFlagIsFloat) != 0)
                    std::fill_n(static_cast<Float32*>(ioMainBuffer), samples, 0.5f);
                else
                    std::fill_n(static_cast<SInt16*>(ioMainBuffer), samples, SInt16{16384});
                return kAudioHardwareNoError;
            }
            if (Mode("io-fails") && reads_ == 10)
                return kAudioHardwareUnspecifiedError;
            if (Mode("change-in-io") && reads_ == 100)
                rawClock_ = true;
            if (Mode("sleeps") && reads_ == 5)
            {
                const timespec pause{0, 2'000'000};
                nanosleep(&pause, nullptr);
            }
            if (Mode("allocates"))
            {
                // Through a volatile, so the pair is not optimised away.
                block_ = std::malloc(64);
                std::free(block_);
            }
            if (Mode("locks"))
            {
                const std::lock_guard lock(mutex_);
                ++locked_;
            }
            if (Mode("notifies") && reads_ == 5)
            {
                const AudioObjectPropertyAddress running{kAudioDevicePropertyDeviceIsRunning,
                                                         kAudioObjectPropertyScopeGlobal,
                                                         kAudioObjectPropertyElementMain};
                AudioServerPlugInHostRef host = GetContext()->Host;
                host->PropertiesChanged(host, GetID(), 1, &running);
            }
        }
        return aspl::Device::DoIOOperationImpl(streamID, clientID, operationID, ioBufferFrameSize,
                                               ioCycleInfo, ioMainBuffer, ioSecondaryBuffer);
    }

private:
    PeriodTimeline timeline_{kRate, kPeriod, Mode("rate") || Mode("unstable") ? 1.01 : 1.0};
    std::atomic<bool> running_{false};
    std::atomic<bool> changeAsked_{false};
    std::atomic<bool> performedWhileRunning_{false};
    std::atomic<UInt32> latencyAdded_{0};
    std::atomic<UInt32> safetyAdded_{0};
    std::atomic<bool> rawClock_{false};
    std::shared_ptr<BreakerStream> input_;
    std::uint64_t reads_ = 0;    // the IO thread's
    std::uint64_t counted_ = 0;  // sample-pattern: periods since the anchor, the IO thread's
    std::atomic<bool> frozen_{false};
    struct
    {
        Float64 Sample = 0.0;
        UInt64 Host = 0;
        UInt64 Seed = 1;
    } last_;  // the last stamp given (under the kit's IO lock)
    void* volatile block_ = nullptr;
    std::mutex mutex_;
    std::uint64_t locked_ = 0;
};

// The plug-in object: bends 'uidd' and 'dev#' in their modes.
class BreakerPlugin final : public BentProperties<aspl::Plugin>
{
public:
    using BentProperties::BentProperties;

    // What 'dev#' lists in device-list mode.
    void SetListed(std::vector<AudioObjectID> listed) { listed_ = std::move(listed); }

protected:
    std::optional<UInt32> BentSize(const PropertyAsk& ask) const override
    {
        if (Mode("device-list") && ask.Selector == kAudioPlugInPropertyDeviceList)
            return static_cast<UInt32>(listed_.size() * sizeof(AudioObjectID));
        return std::nullopt;
    }

    bool BentAnswer(const PropertyAsk& ask, const PropertyBuffer& buffer) const override
    {
        if (Mode("device-list") && ask.Selector == kAudioPlugInPropertyDeviceList)
        {
            const std::size_t count =
                std::min<std::size_t>(listed_.size(), buffer.Size / sizeof(AudioObjectID));
            std::memcpy(buffer.Data, listed_.data(), count * sizeof(AudioObjectID));
            *buffer.OutSize = static_cast<UInt32>(count * sizeof(AudioObjectID));
            return true;
        }
        if (Mode("uidd") && ask.Selector == kAudioPlugInPropertyTranslateUIDToDevice)
            return buffer.Put<AudioObjectID>(kAudioObjectUnknown);
        return false;
    }

private:
    std::vector<AudioObjectID> listed_;
};

// A device with an input and an output stream, the input one the breaker's own.
std::shared_ptr<BreakerDevice> MakeDevice(const std::shared_ptr<aspl::Context>& context)
{
    aspl::DeviceParameters params = DeviceNamed("Rule Breaker (" + std::string(kMode) + ")");
    params.ZeroTimeStampPeriod = kPeriod;
    if (Mode("offsets"))
    {
        params.SafetyOffset = 2 * kPeriod;
        params.Latency = 2 * kPeriod;
    }
    params.ClockIsStable = !Mode("unstable");
    auto device = std::make_shared<BreakerDevice>(context, params);
    aspl::StreamParameters inputParams = InputAtRate();
    if (Mode("stream-rate"))
        inputParams.Format.mSampleRate = 44100.0;
    if (Mode("format-24"))
    {
        inputParams.Format.mBitsPerChannel = 24;
        inputParams.Format.mBytesPerFrame = 3 * inputParams.Format.mChannelsPerFrame;
        inputParams.Format.mBytesPerPacket = inputParams.Format.mBytesPerFrame;
    }
    auto input = std::make_shared<BreakerStream>(context, device, inputParams);
    device->AddStreamAsync(input);
    device->SetInput(input);
    device->AddStreamAsync(aspl::Direction::Output);
    if (Mode("custom-type"))
    {
        device->RegisterCustomProperty('qbrk',
                                       std::function<CFStringRef()>(
                                           []
                                           {
                                               const SInt32 value = 7;
                                               return reinterpret_cast<CFStringRef>(CFNumberCreate(
                                                   nullptr, kCFNumberSInt32Type, &value));
                                           }),
                                       std::function<void(CFStringRef)>());
        // Declared property lists: a dictionary holding an array is one, a URL is not.
        device->RegisterCustomProperty(
            'qpls',
            std::function<CFPropertyListRef()>(
                []
                {
                    const SInt32 value = 7;
                    CFTypeRef items[] = {CFSTR("path"),
                                         CFNumberCreate(nullptr, kCFNumberSInt32Type, &value)};
                    CFArrayRef array = CFArrayCreate(nullptr, items, 2, &kCFTypeArrayCallBacks);
                    CFRelease(items[1]);
                    const void* key = CFSTR("paths");
                    const void* held = array;
                    CFDictionaryRef dictionary =
                        CFDictionaryCreate(nullptr, &key, &held, 1, &kCFTypeDictionaryKeyCallBacks,
                                           &kCFTypeDictionaryValueCallBacks);
                    CFRelease(array);
                    return static_cast<CFPropertyListRef>(dictionary);
                }),
            std::function<void(CFPropertyListRef)>());
        device->RegisterCustomProperty(
            'qurl',
            std::function<CFPropertyListRef()>(
                []
                {
                    return static_cast<CFPropertyListRef>(CFURLCreateWithFileSystemPath(
                        nullptr, CFSTR("/tmp"), kCFURLPOSIXPathStyle, true));
                }),
            std::function<void(CFPropertyListRef)>());
    }
    return device;
}

std::shared_ptr<aspl::Driver> MakeDriver()
{
    auto context = std::make_shared<aspl::Context>();
    auto device = MakeDevice(context);
    auto plugin = std::make_shared<BreakerPlugin>(context);
    plugin->AddDevice(device);
    if (Mode("uid-twice"))
        plugin->AddDevice(MakeDevice(context));
    if (Mode("device-list"))
        plugin->SetListed(
            {device->GetID(), kAudioObjectPlugInObject, device->InputID(), device->GetID(), 9999});
    if (Mode("no-streams"))
    {
        aspl::DeviceParameters empty;
        empty.Name = "Rule Breaker (no streams)";
        empty.DeviceUID = "rule-breaker:no-streams:empty";
        plugin->AddDevice(std::make_shared<aspl::Device>(context, empty));
    }
    return std::make_shared<aspl::Driver>(context, plugin);
}

}  // namespace

extern "C" void* RuleBreakerEntry(CFAllocatorRef, CFUUIDRef type)
{
    return DriverFor<MakeDriver>(type);
}
