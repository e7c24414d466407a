// LoopDriver.cpp: the assembly unit. Builds the rings, the clock, the four loop devices with
// their ring handlers, the plug-in object and the driver, and wires the presence watcher into
// the device list, the 'qdlp' property and the plug-in storage.

#include "plugin/LoopDriver.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <CoreAudio/AudioServerPlugIn.h>
#include <CoreFoundation/CoreFoundation.h>
#include <mach/mach_time.h>
#include <aspl/Driver.hpp>

#include "loop/LoopClock.hpp"
#include "loop/LoopRing.hpp"
#include "presence/AppPresenceWatcher.hpp"
#include "presence/DiskProbes.hpp"
#include "product/ProductTable.hpp"

namespace quendrel
{
namespace
{

constexpr std::uint32_t kBytesPerFrame = product::kChannels * sizeof(float);
constexpr std::uint32_t kPeriodFrames = LoopClock::DefaultPeriodFrames;
constexpr CFIndex kLongestPathRepresentation = 4096;

// The host clock when the options name none.
std::uint64_t HostNow()
{
    return mach_absolute_time();
}

// Host ticks per frame at 48000 Hz: the options' value when positive (not 0, negative or NaN),
// else from the host timebase.
double HostTicksPerFrame(double fromOptions)
{
    if (fromOptions > 0.0)
        return fromOptions;
    mach_timebase_info_data_t timebase = {0, 0};
    mach_timebase_info(&timebase);
    return TicksPerFrameFromTimebase(timebase.numer, timebase.denom);
}

// All four devices: answers zero time stamps from the one shared clock, so sample time t names
// the same instant on every device and a pair's ring needs no position exchange.
class LoopDevice final : public aspl::Device
{
public:
    LoopDevice(std::shared_ptr<const aspl::Context> context,
               const aspl::DeviceParameters& params,
               std::shared_ptr<const LoopClock> clock,
               HostTimeFunction hostTime,
               bool userFacing)
        : aspl::Device(std::move(context), params),
          Clock(std::move(clock)),
          HostTime(hostTime),
          UserFacing(userFacing)
    {
    }
    ~LoopDevice() override = default;

    const std::shared_ptr<const LoopClock> Clock;
    const HostTimeFunction HostTime;
    const bool UserFacing;  // volume and mute; else hidden, with no controls

protected:
    // Real-time: the device's IO thread, under the kit's IO lock. The start of the current
    // period on the shared timeline, whoever asks and whenever IO started.
    OSStatus GetZeroTimeStampImpl(UInt32 clientID,
                                  Float64* outSampleTime,
                                  UInt64* outHostTime,
                                  UInt64* outSeed) noexcept override
    {
        (void)clientID;
        const ZeroTimeStamp stamp = stampCache_.At(*Clock, HostTime());
        *outSampleTime = stamp.SampleTime;
        *outHostTime = stamp.HostTime;
        *outSeed = stamp.Seed;
        return kAudioHardwareNoError;
    }

    // Real-time: the device's IO thread. A hidden device has no volume or mute, so its
    // processing operation (the Feed's ProcessMix, the Tap's ProcessInput) would change
    // nothing and cost a full pass through the kit's dispatch every cycle: declined.
    OSStatus WillDoIOOperationImpl(UInt32 clientID,
                                   UInt32 operationID,
                                   Boolean* outWillDo,
                                   Boolean* outWillDoInPlace) override
    {
        if (!UserFacing && (operationID == kAudioServerPlugInIOOperationProcessMix ||
                            operationID == kAudioServerPlugInIOOperationProcessInput))
        {
            *outWillDo = false;
            *outWillDoInPlace = true;
            return kAudioHardwareNoError;
        }
        return aspl::Device::WillDoIOOperationImpl(clientID, operationID, outWillDo,
                                                   outWillDoInPlace);
    }

private:
    ZeroTimeStampCache stampCache_;  // the IO thread's, under the kit's IO lock
};

// Input devices: fills the buffer from the pair's ring at the cycle's input sample time.
class RingReader final : public aspl::IORequestHandler
{
public:
    explicit RingReader(std::shared_ptr<LoopRing> ring) : Ring(std::move(ring)) {}
    ~RingReader() override = default;

    // Real-time: the input device's IO thread. Frames the ring cannot supply are silence.
    void OnReadClientInput(const std::shared_ptr<aspl::Client>& client,
                           const std::shared_ptr<aspl::Stream>& stream,
                           Float64 zeroTimestamp,
                           Float64 timestamp,
                           void* bytes,
                           UInt32 bytesCount) noexcept override
    {
        (void)client;
        (void)stream;
        (void)zeroTimestamp;
        Ring->ReadAt(std::llround(timestamp), bytesCount / kBytesPerFrame,
                     static_cast<float*>(bytes));
    }

    const std::shared_ptr<LoopRing> Ring;
};

// Output devices: stores the mix of all clients in the pair's ring at the output sample time.
class RingWriter final : public aspl::IORequestHandler
{
public:
    explicit RingWriter(std::shared_ptr<LoopRing> ring) : Ring(std::move(ring)) {}
    ~RingWriter() override = default;

    // Real-time: the output device's IO thread. Less than one frame stores nothing.
    void OnWriteMixedOutput(const std::shared_ptr<aspl::Stream>& stream,
                            Float64 zeroTimestamp,
                            Float64 timestamp,
                            const void* bytes,
                            UInt32 bytesCount) noexcept override
    {
        (void)stream;
        (void)zeroTimestamp;
        if (bytesCount < kBytesPerFrame)
            return;
        Ring->WriteAt(std::llround(timestamp), bytesCount / kBytesPerFrame,
                      static_cast<const float*>(bytes));
    }

    const std::shared_ptr<LoopRing> Ring;
};

// The one format every stream offers: 48000 Hz, 2 channels of packed, interleaved float32.
AudioStreamBasicDescription StreamFormat()
{
    AudioStreamBasicDescription format = {};
    format.mSampleRate = product::kSampleRate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    format.mBytesPerPacket = kBytesPerFrame;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = kBytesPerFrame;
    format.mChannelsPerFrame = product::kChannels;
    format.mBitsPerChannel = 32;
    format.mReserved = 0;
    return format;
}

aspl::DeviceParameters LoopDeviceParameters(const product::DeviceEntry& entry)
{
    aspl::DeviceParameters params;
    params.Name = entry.Name;
    params.Manufacturer = product::kManufacturer;
    params.DeviceUID = entry.UID;
    params.ModelUID = product::kModelUID;
    params.CanBeDefault = entry.UserFacing && entry.CanBeDefault;
    params.CanBeDefaultForSystemSounds = false;
    params.SampleRate = product::kSampleRate;
    params.ChannelCount = product::kChannels;
    params.Latency = entry.LatencyFrames;
    params.SafetyOffset = 0;
    params.ZeroTimeStampPeriod = kPeriodFrames;
    params.ClockIsStable = true;
    params.ClockDomain = product::kClockDomain;
    params.EnableMixing = true;
    params.EnableRealtimeTracing = false;
    return params;
}

// One loop device, complete but unpublished: its stream (with volume and mute when user-facing,
// else hidden and bare) and the ring handler of its direction.
std::shared_ptr<LoopDevice> MakeLoopDevice(const std::shared_ptr<const aspl::Context>& context,
                                           const std::shared_ptr<const LoopClock>& clock,
                                           HostTimeFunction hostTime,
                                           const product::DeviceEntry& entry,
                                           const std::shared_ptr<LoopRing>& ring)
{
    auto device = std::make_shared<LoopDevice>(context, LoopDeviceParameters(entry), clock,
                                               hostTime, entry.UserFacing);

    const bool input = entry.Direction == product::DeviceDirection::Input;
    aspl::StreamParameters streamParams;
    streamParams.Direction = input ? aspl::Direction::Input : aspl::Direction::Output;
    streamParams.StartingChannel = 1;
    streamParams.Latency = 0;
    streamParams.Format = StreamFormat();
    if (entry.UserFacing)
    {
        device->AddStreamWithControlsAsync(streamParams);
    }
    else
    {
        device->AddStreamAsync(streamParams);
        device->SetIsHidden(true);
    }

    if (input)
        device->SetIOHandler(std::make_shared<RingReader>(ring));
    else
        device->SetIOHandler(std::make_shared<RingWriter>(ring));
    return device;
}

// Starts the watcher when the audio server initialises the driver, with the stored paths.
class PresenceStart final : public aspl::DriverRequestHandler
{
public:
    PresenceStart(std::shared_ptr<AppPresenceWatcher> watcher,
                  std::shared_ptr<aspl::Storage> storage,
                  std::shared_ptr<aspl::Tracer> tracer)
        : watcher_(std::move(watcher)), storage_(std::move(storage)), tracer_(std::move(tracer))
    {
    }
    ~PresenceStart() override = default;

    // Always succeeds: if the watcher cannot start (no thread to be had), the devices keep the
    // decision made at load and audio works; nothing may escape into the audio server.
    OSStatus OnInitialize() override
    {
        try
        {
            const auto [text, found] = storage_->ReadString(product::kAppPathsKey);
            watcher_->Start(found ? text : std::string());
        }
        catch (const std::exception& error)
        {
            tracer_->Message(
                "presence watcher not started (%s): the devices keep the load-time "
                "decision",
                error.what());
        }
        catch (...)
        {
            tracer_->Message(
                "presence watcher not started: the devices keep the load-time "
                "decision");
        }
        return kAudioHardwareNoError;
    }

private:
    std::shared_ptr<AppPresenceWatcher> watcher_;
    std::shared_ptr<aspl::Storage> storage_;
    std::shared_ptr<aspl::Tracer> tracer_;
};

// Shows or withdraws the devices in order, touching only those not yet in the wanted state.
// Does nothing once the plug-in object or a device is gone (only at exit).
void ShowDevices(const std::weak_ptr<aspl::Plugin>& weakPlugin,
                 const std::vector<std::weak_ptr<aspl::Device>>& weakDevices,
                 bool visible)
{
    const auto plugin = weakPlugin.lock();
    if (!plugin)
        return;
    for (const auto& weakDevice : weakDevices)
    {
        const auto device = weakDevice.lock();
        if (!device)
            continue;
        if (visible && !plugin->HasDevice(device))
            plugin->AddDevice(device);
        else if (!visible && plugin->HasDevice(device))
            plugin->RemoveDevice(device);
    }
}

// The probes, tracing each answer that the system refused (EPERM): such a place is never
// probed again, so it would otherwise go unnoticed.
PresenceProbe TracingRefusals(PresenceProbe probe, std::shared_ptr<aspl::Tracer> tracer)
{
    PresenceProbe traced;
    traced.Bundle = [bundle = std::move(probe.Bundle), tracer](const std::string& path)
    {
        const Presence result = bundle(path);
        if (result == Presence::Denied)
            tracer->Message("presence probe of \"%s\" refused by the system", path.c_str());
        return result;
    };
    traced.Applications = [applications = std::move(probe.Applications), tracer]()
    {
        const Presence result = applications();
        if (result == Presence::Denied)
            tracer->Message("presence scan of \"%s\" refused by the system",
                            product::kApplicationsFolder);
        return result;
    };
    return traced;
}

// The path a 'qdlp' write carries, or the empty path for anything that is not a usable string.
std::string PathFromPropertyValue(CFStringRef value)
{
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID())
        return {};
    const CFIndex size = CFStringGetMaximumSizeOfFileSystemRepresentation(value);
    if (size < 1 || size > kLongestPathRepresentation)
        return {};
    std::array<char, kLongestPathRepresentation> buffer{};
    if (!CFStringGetFileSystemRepresentation(value, buffer.data(), size))
        return {};
    return std::string(buffer.data());
}

// Connects the watcher to the device list, the 'qdlp' property and the storage, and takes a
// first look at the applications folder before the audio server sees the devices.
void WatchApp(LoopDriver& driver, const LoopOptions& options)
{
    const std::shared_ptr<aspl::Tracer> tracer = driver.Driver->GetContext()->Tracer;
    AppPresenceWatcher::Options watcherOptions;
    const bool probeComplete = options.Probe.Bundle && options.Probe.Applications;
    watcherOptions.Probe = TracingRefusals(
        probeComplete ? options.Probe : DiskProbe(options.ApplicationsFolder), tracer);
    watcherOptions.PollSeconds = options.PollSeconds;
    // Weak, like every capture below: LoopDriver owns the whole tree, and the watcher must not
    // keep the objects that hold it (through 'qdlp') alive.
    const auto devices = DevicesOf(driver);
    watcherOptions.OnVisibleChanged = [plugin = std::weak_ptr<aspl::Plugin>(driver.Plugin),
                                       devices = std::vector<std::weak_ptr<aspl::Device>>(
                                           devices.begin(), devices.end())](bool visible)
    { ShowDevices(plugin, devices, visible); };
    // A host that registered a path waits for 'qdlp' to change rather than polling it: tell it
    // on both objects that carry the property, after the list is stored.
    watcherOptions.OnPathsChanged =
        [storage = std::weak_ptr<aspl::Storage>(driver.Driver->GetStorage()),
         plugin = std::weak_ptr<aspl::Plugin>(driver.Plugin),
         feed = std::weak_ptr<aspl::Device>(driver.MicrophoneFeed), tracer](const std::string& text)
    {
        const auto live = storage.lock();
        if (live && !live->WriteString(product::kAppPathsKey, text))
            tracer->Message(
                "storing the companion's paths under \"%s\" failed; the next "
                "confirmed path stores them all again",
                product::kAppPathsKey);
        if (const auto object = plugin.lock())
            object->NotifyPropertyChanged(product::kAppPathProperty);
        if (const auto object = feed.lock())
            object->NotifyPropertyChanged(product::kAppPathProperty);
    };
    driver.Watcher = std::make_shared<AppPresenceWatcher>(std::move(watcherOptions));

    // Weak: the plug-in object and the Feed hold these for the life of the process, while the
    // watcher must go first at exit (its thread joined before the tree it calls back into).
    const std::weak_ptr<AppPresenceWatcher> watcher = driver.Watcher;
    const std::function<CFStringRef()> getter = [watcher]()
    {
        const auto live = watcher.lock();
        const std::string text = live ? live->PathsText() : std::string();
        return CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
    };
    const std::function<void(CFStringRef)> setter = [watcher](CFStringRef value)
    {
        if (const auto live = watcher.lock())
            live->RegisterPath(PathFromPropertyValue(value));
    };
    driver.Plugin->RegisterCustomProperty(product::kAppPathProperty, getter, setter);
    // Also on the Feed: the companion application already talks to that device.
    driver.MicrophoneFeed->RegisterCustomProperty(product::kAppPathProperty, getter, setter);

    driver.Driver->SetDriverHandler(
        std::make_shared<PresenceStart>(driver.Watcher, driver.Driver->GetStorage(), tracer));

    driver.Watcher->LookAtApplications();
}

}  // namespace

std::array<std::shared_ptr<aspl::Device>, 4> DevicesOf(const LoopDriver& driver)
{
    return {driver.Microphone, driver.MicrophoneFeed, driver.Speaker, driver.SpeakerTap};
}

LoopDriver MakeLoopDriver(const LoopOptions& options)
{
    LoopDriver driver;

    auto tracer = std::make_shared<aspl::Tracer>(
        options.EnableTracing ? aspl::Tracer::Mode::Syslog : aspl::Tracer::Mode::Noop,
        aspl::Tracer::Style::Hierarchical);
    auto context = std::make_shared<aspl::Context>(tracer);

    const HostTimeFunction hostTime = options.HostTime ? options.HostTime : HostNow;
    const double ticksPerFrame = HostTicksPerFrame(options.HostTicksPerFrame);

    driver.MicRing = std::make_shared<LoopRing>();
    driver.SpeakerRing = std::make_shared<LoopRing>();

    // The only read of the host clock during assembly: sample time 0 of every device.
    const std::uint64_t anchor = hostTime();
    driver.Clock = std::make_shared<const LoopClock>(MakeLoopClock(anchor, ticksPerFrame));

    // The product table, in its order: one device per entry, on its pair's ring.
    std::shared_ptr<aspl::Device>* const slots[] = {&driver.Microphone, &driver.MicrophoneFeed,
                                                    &driver.Speaker, &driver.SpeakerTap};
    static_assert(std::size(slots) == product::kDevices.size());
    for (std::size_t i = 0; i < product::kDevices.size(); ++i)
    {
        const product::DeviceEntry& entry = product::kDevices[i];
        const auto& ring =
            entry.Ring == product::RingPair::Microphone ? driver.MicRing : driver.SpeakerRing;
        *slots[i] = MakeLoopDevice(context, driver.Clock, hostTime, entry, ring);
    }

    aspl::PluginParameters pluginParams;
    pluginParams.Manufacturer = product::kManufacturer;
    driver.Plugin = std::make_shared<aspl::Plugin>(context, pluginParams);
    for (const auto& device : DevicesOf(driver))
        driver.Plugin->AddDevice(device);

    driver.Driver = std::make_shared<aspl::Driver>(context, driver.Plugin);

    if (options.WatchCompanionApp)
        WatchApp(driver, options);
    return driver;
}

}  // namespace quendrel
