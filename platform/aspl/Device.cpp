// Device.cpp: device properties, setters, streams, controls, handlers and clients, and the
// configuration-change protocol. The IO calls are in DeviceIO.cpp.

#include <aspl/Device.hpp>

#include "ClassNames.hpp"
#include "Convert.hpp"
#include "PropertyTable.hpp"

#include <mach/mach_time.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <random>

namespace aspl
{

namespace detail
{
// ClassNames.hpp has to be included here: its extern declaration gives this const array external
// linkage. Without it the array would be private to this file and the address comparison elsewhere
// would not link.
const char kDeviceClassName[] = "Device";
}

namespace
{

// Configuration changes run on this thread inside PerformConfigurationChange apply in place.
thread_local int tPerformDepth = 0;

// Raises the depth for as long as a change runs and lowers it again even if the change throws. It
// counts instead of setting a flag, so when scopes nest, the inner one ending does not clear the
// outer one.
struct PerformScope
{
    PerformScope() { ++tPerformDepth; }
    ~PerformScope() { --tPerformDepth; }
    PerformScope(const PerformScope&) = delete;
    PerformScope& operator=(const PerformScope&) = delete;
};

// An explicit UID is used as it is. Otherwise a random suffix is added to the model UID, so each
// construction gives a new identity. The constructor calls this once and stores the result, which
// keeps the UID stable for the life of the object.
std::string MakeDeviceUID(const DeviceParameters& params)
{
    if (!params.DeviceUID.empty())
        return params.DeviceUID;
    std::random_device seed;
    std::mt19937 generator(seed());
    std::uniform_int_distribution<unsigned> digit(0, 0xFFFF);
    // Four groups of four hex digits and three hyphens make 19 characters, and the terminator
    // makes 20. The digit range stops at 0xFFFF so that no group can grow to five digits.
    char id[20];
    std::snprintf(id, sizeof(id), "%04x-%04x-%04x-%04x", digit(generator), digit(generator),
                  digit(generator), digit(generator));
    return params.ModelUID + ":" + id;
}

// Input maps to the input scope and any other direction to output. Stream listing, stream
// publishing and the controls created along with a stream use this mapping, so they agree on the
// side.
AudioObjectPropertyScope ScopeOf(Direction dir)
{
    return dir == Direction::Input ? kAudioObjectPropertyScopeInput
                                   : kAudioObjectPropertyScopeOutput;
}

// Published controls are kept as plain Objects, so the scope is found by trying the two known
// control types. Any other type counts as global and therefore shows up in global listings alone.
AudioObjectPropertyScope ControlScope(const Object& control)
{
    if (auto volume = dynamic_cast<const VolumeControl*>(&control))
        return volume->GetScope();
    if (auto mute = dynamic_cast<const MuteControl*>(&control))
        return mute->GetScope();
    return kAudioObjectPropertyScopeGlobal;
}

// 16-bit integer PCM at the device's rate and channel count, after the streams already there.
StreamParameters DefaultStreamParameters(const Device& device, Direction dir)
{
    StreamParameters params;
    params.Direction = dir;
    const UInt32 channels = device.GetPreferredChannelCount();
    // One PCM frame makes one packet, so bytes per packet and bytes per frame are equal. With 2
    // channels of 16 bits, both are 2 * 2 = 4, with 1 frame per packet. A change of sample size
    // has to update both byte counts together with the bit depth.
    params.Format = {
        device.GetNominalSampleRate(),
        kAudioFormatLinearPCM,
        kAudioFormatFlagIsSignedInteger | kAudioFormatFlagsNativeEndian | kAudioFormatFlagIsPacked,
        2 * channels,
        1,
        2 * channels,
        channels,
        16,
        0};
    // Channels are numbered from 1 in each direction. If the device already has one stereo output
    // stream, `used` ends at 2 and the new output stream starts at channel 3.
    UInt32 used = 0;
    for (UInt32 i = 0; i < device.GetStreamCount(dir); ++i)
    {
        // Counting and fetching take the lock separately, so a stream can disappear between the
        // two calls; the null check covers that.
        if (std::shared_ptr<Stream> stream = device.GetStreamByIndex(dir, i))
            used += stream->GetChannelCount();
    }
    params.StartingChannel = 1 + used;
    return params;
}

// Compares pointers, not contents, and does nothing when the item is absent. The lists it edits
// are guarded by mutex_, which the caller must already hold.
template <typename T>
void EraseItem(std::vector<std::shared_ptr<T>>& items, const std::shared_ptr<T>& item)
{
    items.erase(std::remove(items.begin(), items.end(), item), items.end());
}

}  // namespace

// Copies the starting values out of params_ into separate members, because these can change later
// while params_ goes on serving the fixed texts and clock settings. The class name is passed as
// the shared array itself, so that its address identifies a Device.
Device::Device(std::shared_ptr<const Context> context, const DeviceParameters& params)
    : Object(std::move(context), detail::kDeviceClassName),
      params_(params),
      deviceUID_(MakeDeviceUID(params)),
      canBeDefault_(params.CanBeDefault),
      canBeDefaultSystem_(params.CanBeDefaultForSystemSounds),
      latency_(params.Latency),
      safetyOffset_(params.SafetyOffset),
      zeroTimeStampPeriod_(params.ZeroTimeStampPeriod),
      nominalSampleRate_(Float64(params.SampleRate)),
      preferredChannelCount_(params.ChannelCount)
{
    // Default handlers are installed and published before the constructor ends, so the first
    // snapshot read already finds both. No lock is needed, since no other thread can have the
    // object yet.
    ioState_.IOHandler = std::make_shared<IORequestHandler>();
    ioState_.ControlHandler = std::make_shared<ControlRequestHandler>();
    ioSnapshot_.Set(ioState_);

    mach_timebase_info_data_t timebase = {1, 1};
    // The timebase gives nanoseconds per tick as numer/denom, so ticks per second is the inverse
    // times 1e9. With 125/3 this is 3 / 125 * 1e9 = 24,000,000. If the call fails, the member
    // keeps its initial value.
    if (mach_timebase_info(&timebase) == KERN_SUCCESS && timebase.numer != 0)
        ticksPerSecond_ = Float64(timebase.denom) / Float64(timebase.numer) * 1e9;
}

Device::~Device() = default;

AudioClassID Device::GetClass() const
{
    return kAudioDeviceClassID;
}

AudioClassID Device::GetBaseClass() const
{
    return kAudioObjectClassID;
}

// Answers true for the device class and for whatever Object itself accepts, so questions about a
// base class still work.
bool Device::IsInstance(AudioClassID classID) const
{
    return classID == kAudioDeviceClassID || Object::IsInstance(classID);
}

/* Getters */

std::string Device::GetName() const
{
    return params_.Name;
}

std::string Device::GetManufacturer() const
{
    return params_.Manufacturer;
}

std::string Device::GetDeviceUID() const
{
    return deviceUID_;
}

std::string Device::GetModelUID() const
{
    return params_.ModelUID;
}

std::string Device::GetSerialNumber() const
{
    return params_.SerialNumber;
}

std::string Device::GetFirmwareVersion() const
{
    return params_.FirmwareVersion;
}

std::string Device::GetIconURL() const
{
    return params_.IconURL;
}

std::string Device::GetConfigurationApplicationBundleID() const
{
    return params_.ConfigurationApplicationBundleID;
}

UInt32 Device::GetTransportType() const
{
    return kAudioDeviceTransportTypeVirtual;
}

// The device lists itself and no other, so the answer has exactly one entry.
std::vector<AudioObjectID> Device::GetRelatedDeviceIDs() const
{
    return {GetID()};
}

UInt32 Device::GetClockDomain() const
{
    return params_.ClockDomain;
}

bool Device::GetClockIsStable() const
{
    return params_.ClockIsStable;
}

AudioDeviceClockAlgorithmSelector Device::GetClockAlgorithm() const
{
    return params_.ClockAlgorithm;
}

bool Device::GetIsAlive() const
{
    return isAlive_.load();
}

// Derived from a count of starts, not a flag, so with two starts outstanding the device still
// reports running after one of them ends.
bool Device::GetIsRunning() const
{
    return startCount_.load() > 0;
}

bool Device::GetIsHidden() const
{
    return isHidden_.load();
}

bool Device::GetIsIdentifying() const
{
    return isIdentifying_.load();
}

bool Device::GetCanBeDefaultDevice() const
{
    return canBeDefault_.load();
}

bool Device::GetCanBeDefaultSystemDevice() const
{
    return canBeDefaultSystem_.load();
}

UInt32 Device::GetLatency() const
{
    return latency_.load();
}

UInt32 Device::GetSafetyOffset() const
{
    return safetyOffset_.load();
}

// A stored period of 0 stands for one second of frames: at 48000 Hz the answer is 48000, and it
// follows later rate changes. A nonzero period is returned unchanged whatever the rate.
UInt32 Device::GetZeroTimeStampPeriod() const
{
    const UInt32 period = zeroTimeStampPeriod_.load(std::memory_order_relaxed);
    return period != 0 ? period : UInt32(GetNominalSampleRate());
}

Float64 Device::GetNominalSampleRate() const
{
    return nominalSampleRate_.load(std::memory_order_relaxed);
}

std::vector<AudioValueRange> Device::GetAvailableSampleRates() const
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An empty list means none was set. The device then offers one range holding just the
        // current rate, so the rate setter in the property table accepts no other rate until a
        // list is given.
        if (!availableSampleRates_.empty())
            return availableSampleRates_;
    }
    const Float64 rate = GetNominalSampleRate();
    return {{rate, rate}};
}

UInt32 Device::GetPreferredChannelCount() const
{
    return preferredChannelCount_.load();
}

std::array<UInt32, 2> Device::GetPreferredChannelsForStereo() const
{
    return {preferredStereoLeft_.load(), preferredStereoRight_.load()};
}

std::vector<AudioChannelDescription> Device::GetPreferredChannels() const
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The copy is made while the lock is held. The lock ends with this block, before the
        // generated answer is built from the channel count.
        if (!preferredChannels_.empty())
            return preferredChannels_;
    }
    std::vector<AudioChannelDescription> channels(GetPreferredChannelCount());
    // Labels count up from Left, so three channels get Left, Right and Center, which are 1, 2 and
    // 3. The entries follow the channel count until an explicit list is set.
    for (size_t i = 0; i < channels.size(); ++i)
        channels[i] = {AudioChannelLabel(kAudioChannelLabel_Left + i), 0, {0, 0, 0}};
    return channels;
}

std::vector<UInt8> Device::GetPreferredChannelLayout() const
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A stored layout is returned byte for byte and takes precedence over the channel
        // descriptions. The lock has to be released before GetPreferredChannels is called below,
        // because that method locks the same non-recursive mutex.
        if (!preferredChannelLayout_.empty())
            return preferredChannelLayout_;
    }
    const std::vector<AudioChannelDescription> channels = GetPreferredChannels();
    // AudioChannelLayout declares one description in its tail, so sizeof would count one too many.
    // The offset gives just the 12-byte header; with 2 channels of 20 bytes the buffer is 12 + 40
    // = 52 bytes.
    const size_t header = offsetof(AudioChannelLayout, mChannelDescriptions);
    std::vector<UInt8> layout(header + channels.size() * sizeof(AudioChannelDescription), 0);
    // These are the three header fields in order: the tag saying that descriptions follow, an
    // unused bitmap of 0, and the number of descriptions. The number must match the entries copied
    // below, since readers use it to walk them.
    const UInt32 fields[3] = {kAudioChannelLayoutTag_UseChannelDescriptions, 0,
                              UInt32(channels.size())};
    std::memcpy(layout.data(), fields, sizeof(fields));
    if (!channels.empty())
    {
        std::memcpy(layout.data() + header, channels.data(),
                    channels.size() * sizeof(AudioChannelDescription));
    }
    return layout;
}

// Lists the published streams in ioState_, not those in streams_. A stream just added is therefore
// invisible here until its configuration change has run.
std::vector<AudioObjectID> Device::GetStreamIDs(AudioObjectPropertyScope scope) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<AudioObjectID> ids;
    for (const std::shared_ptr<Stream>& stream : ioState_.Streams)
    {
        if (scope == kAudioObjectPropertyScopeGlobal || scope == ScopeOf(stream->GetDirection()))
            ids.push_back(stream->GetID());
    }
    return ids;
}

// Works like the stream listing, from publishedControls_. A global query returns everything
// published, while another scope returns the controls on that side.
std::vector<AudioObjectID> Device::GetControlIDs(AudioObjectPropertyScope scope) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<AudioObjectID> ids;
    for (const std::shared_ptr<Object>& control : publishedControls_)
    {
        if (scope == kAudioObjectPropertyScopeGlobal || scope == ControlScope(*control))
            ids.push_back(control->GetID());
    }
    return ids;
}

/* Synchronous setters */

OSStatus Device::SetIsIdentifying(bool isIdentifying)
{
    // Setting the value it already has succeeds without a notification, so repeated calls do not
    // make the host read the property again.
    if (GetIsIdentifying() == isIdentifying)
        return kAudioHardwareNoError;
    const OSStatus status = SetIsIdentifyingImpl(isIdentifying);
    // Sent after the new value is stored, so a host that answers by reading the property gets the
    // new value. A refusal from the Impl method is returned to the caller and announces nothing.
    if (status == kAudioHardwareNoError)
        NotifyPropertyChanged(kAudioObjectPropertyIdentify);
    return status;
}

// Applied at once on the calling thread, without the configuration-change protocol, as are the
// other setters in this group. They share one pattern: compare, store through the Impl method,
// then notify.
OSStatus Device::SetIsAlive(bool isAlive)
{
    if (GetIsAlive() == isAlive)
        return kAudioHardwareNoError;
    const OSStatus status = SetIsAliveImpl(isAlive);
    if (status == kAudioHardwareNoError)
        NotifyPropertyChanged(kAudioDevicePropertyDeviceIsAlive);
    return status;
}

OSStatus Device::SetIsHidden(bool isHidden)
{
    if (GetIsHidden() == isHidden)
        return kAudioHardwareNoError;
    const OSStatus status = SetIsHiddenImpl(isHidden);
    if (status == kAudioHardwareNoError)
        NotifyPropertyChanged(kAudioDevicePropertyIsHidden);
    return status;
}

// Changes the device's own flag and notifies under the matching selector. The flag for system
// sounds is separate, so taking a device out of both roles needs both setters.
OSStatus Device::SetCanBeDefaultDevice(bool value)
{
    if (GetCanBeDefaultDevice() == value)
        return kAudioHardwareNoError;
    const OSStatus status = SetCanBeDefaultDeviceImpl(value);
    if (status == kAudioHardwareNoError)
        NotifyPropertyChanged(kAudioDevicePropertyDeviceCanBeDefaultDevice);
    return status;
}

OSStatus Device::SetCanBeDefaultSystemDevice(bool value)
{
    if (GetCanBeDefaultSystemDevice() == value)
        return kAudioHardwareNoError;
    const OSStatus status = SetCanBeDefaultSystemDeviceImpl(value);
    if (status == kAudioHardwareNoError)
        NotifyPropertyChanged(kAudioDevicePropertyDeviceCanBeDefaultSystemDevice);
    return status;
}

// The Impl methods do nothing but store the value. Calling one directly skips both the comparison
// and the notification.
OSStatus Device::SetIsIdentifyingImpl(bool isIdentifying)
{
    isIdentifying_.store(isIdentifying);
    return kAudioHardwareNoError;
}

OSStatus Device::SetIsAliveImpl(bool isAlive)
{
    isAlive_.store(isAlive);
    return kAudioHardwareNoError;
}

OSStatus Device::SetIsHiddenImpl(bool isHidden)
{
    isHidden_.store(isHidden);
    return kAudioHardwareNoError;
}

OSStatus Device::SetCanBeDefaultDeviceImpl(bool value)
{
    canBeDefault_.store(value);
    return kAudioHardwareNoError;
}

OSStatus Device::SetCanBeDefaultSystemDeviceImpl(bool value)
{
    canBeDefaultSystem_.store(value);
    return kAudioHardwareNoError;
}

/* Asynchronous setters */

OSStatus Device::SetLatencyAsync(UInt32 latency)
{
    // The change may run right here or later, when the host performs it, so `this` must still
    // exist then. The returned success says that the request was made; the status of the Impl
    // method does not come back, and a getter may show the old value for a while.
    RequestConfigurationChange([this, latency] { SetLatencyImpl(latency); });
    return kAudioHardwareNoError;
}

OSStatus Device::SetSafetyOffsetAsync(UInt32 offset)
{
    RequestConfigurationChange([this, offset] { SetSafetyOffsetImpl(offset); });
    return kAudioHardwareNoError;
}

// Passing 0 brings back the automatic period that follows the sample rate.
OSStatus Device::SetZeroTimeStampPeriodAsync(UInt32 period)
{
    RequestConfigurationChange([this, period] { SetZeroTimeStampPeriodImpl(period); });
    return kAudioHardwareNoError;
}

// Does not compare the rate with the available ranges; that test sits in the property table's
// setter. Code calling this directly has to choose a supported rate itself.
OSStatus Device::SetNominalSampleRateAsync(Float64 rate)
{
    RequestConfigurationChange([this, rate] { SetNominalSampleRateImpl(rate); });
    return kAudioHardwareNoError;
}

OSStatus Device::SetAvailableSampleRatesAsync(std::vector<AudioValueRange> rates)
{
    // The list is moved into the closure, which owns it until the change runs. The caller's vector
    // may be gone by then, so capturing it by reference would not work.
    RequestConfigurationChange([this, rates = std::move(rates)]
                               { SetAvailableSampleRatesImpl(rates); });
    return kAudioHardwareNoError;
}

OSStatus Device::SetPreferredChannelsForStereoAsync(std::array<UInt32, 2> channels)
{
    RequestConfigurationChange([this, channels] { SetPreferredChannelsForStereoImpl(channels); });
    return kAudioHardwareNoError;
}

OSStatus Device::SetPreferredChannelCountAsync(UInt32 channelCount)
{
    RequestConfigurationChange([this, channelCount]
                               { SetPreferredChannelCountImpl(channelCount); });
    return kAudioHardwareNoError;
}

OSStatus Device::SetPreferredChannelsAsync(std::vector<AudioChannelDescription> channels)
{
    RequestConfigurationChange([this, channels = std::move(channels)]
                               { SetPreferredChannelsImpl(channels); });
    return kAudioHardwareNoError;
}

OSStatus Device::SetPreferredChannelLayoutAsync(std::vector<UInt8> channelLayout)
{
    RequestConfigurationChange([this, channelLayout = std::move(channelLayout)]
                               { SetPreferredChannelLayoutImpl(channelLayout); });
    return kAudioHardwareNoError;
}

// Scalar settings are atomics and are stored without mutex_, so their getters do not wait on it.
OSStatus Device::SetLatencyImpl(UInt32 latency)
{
    latency_.store(latency);
    return kAudioHardwareNoError;
}

OSStatus Device::SetSafetyOffsetImpl(UInt32 offset)
{
    safetyOffset_.store(offset);
    return kAudioHardwareNoError;
}

OSStatus Device::SetZeroTimeStampPeriodImpl(UInt32 period)
{
    zeroTimeStampPeriod_.store(period);
    return kAudioHardwareNoError;
}

// Changes the device's rate and nothing else: stream formats are not touched here. The automatic
// time stamp period and the fallback list of rates are worked out from this value, so they change
// with it.
OSStatus Device::SetNominalSampleRateImpl(Float64 rate)
{
    nominalSampleRate_.store(rate);
    return kAudioHardwareNoError;
}

// Needs mutex_ because the getter copies this vector under the same lock. An empty list is valid
// and brings back the single range made from the current rate.
OSStatus Device::SetAvailableSampleRatesImpl(std::vector<AudioValueRange> rates)
{
    std::lock_guard<std::mutex> lock(mutex_);
    availableSampleRates_ = std::move(rates);
    return kAudioHardwareNoError;
}

OSStatus Device::SetPreferredChannelsForStereoImpl(std::array<UInt32, 2> channels)
{
    preferredStereoLeft_.store(channels[0]);
    preferredStereoRight_.store(channels[1]);
    return kAudioHardwareNoError;
}

// Affects the generated channel list and the defaults for streams added later. Streams that
// already exist keep their own channel counts.
OSStatus Device::SetPreferredChannelCountImpl(UInt32 channelCount)
{
    preferredChannelCount_.store(channelCount);
    return kAudioHardwareNoError;
}

// An empty list brings back the generated labels. A layout stored through
// SetPreferredChannelLayoutImpl is kept separately and is not rebuilt from this list.
OSStatus Device::SetPreferredChannelsImpl(std::vector<AudioChannelDescription> channels)
{
    std::lock_guard<std::mutex> lock(mutex_);
    preferredChannels_ = std::move(channels);
    return kAudioHardwareNoError;
}

// The bytes are kept exactly as given and later handed out the same way, so they must already form
// a complete AudioChannelLayout with a header and its descriptions. An empty vector brings back
// the generated layout.
OSStatus Device::SetPreferredChannelLayoutImpl(std::vector<UInt8> channelLayout)
{
    std::lock_guard<std::mutex> lock(mutex_);
    preferredChannelLayout_ = std::move(channelLayout);
    return kAudioHardwareNoError;
}

/* Streams */

UInt32 Device::GetStreamCount(Direction dir) const
{
    // Counts streams_, which holds a stream from the moment it is added, so the number can be
    // ahead of what GetStreamIDs shows.
    std::lock_guard<std::mutex> lock(mutex_);
    return UInt32(std::count_if(streams_.begin(), streams_.end(),
                                [dir](const auto& s) { return s->GetDirection() == dir; }));
}

std::shared_ptr<Stream> Device::GetStreamByIndex(Direction dir, UInt32 idx) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::shared_ptr<Stream>& stream : streams_)
    {
        // The index counts down just on streams of the right direction, because && skips the
        // decrement for the others. With streams output, input, output and index 1, the first
        // output lowers it to 0, the input is passed over and the last output is returned.
        if (stream->GetDirection() == dir && idx-- == 0)
            return stream;
    }
    return nullptr;
}

// Searches the device's own list, so a stream still waiting to be published can be found. An
// unknown ID gives null.
std::shared_ptr<Stream> Device::GetStreamByID(AudioObjectID streamID) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::shared_ptr<Stream>& stream : streams_)
    {
        if (stream->GetID() == streamID)
            return stream;
    }
    return nullptr;
}

std::shared_ptr<Stream> Device::AddStreamWithControlsAsync(Direction dir)
{
    return AddStreamWithControlsAsync(DefaultStreamParameters(*this, dir));
}

// Makes three separate requests, for the stream, the volume control and the mute control, so the
// host may perform them one after another. The controls are attached to the stream at once,
// without waiting for the host.
std::shared_ptr<Stream> Device::AddStreamWithControlsAsync(const StreamParameters& params)
{
    std::shared_ptr<Stream> stream = AddStreamAsync(params);
    const AudioObjectPropertyScope scope = ScopeOf(params.Direction);
    stream->AttachVolumeControl(AddVolumeControlAsync(scope));
    stream->AttachMuteControl(AddMuteControlAsync(scope));
    return stream;
}

std::shared_ptr<Stream> Device::AddStreamAsync(Direction dir)
{
    return AddStreamAsync(DefaultStreamParameters(*this, dir));
}

std::shared_ptr<Stream> Device::AddStreamAsync(const StreamParameters& params)
{
    // The stream is given a shared pointer to its device, so the Device must itself be owned by a
    // shared_ptr. shared_from_this throws otherwise, which also rules out adding streams in a
    // constructor.
    auto stream = std::make_shared<Stream>(
        GetContext(), std::static_pointer_cast<Device>(shared_from_this()), params);
    AddStreamAsync(stream);
    return stream;
}

void Device::AddStreamAsync(std::shared_ptr<Stream> stream)
{
    if (!stream)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Adding the same stream twice is ignored, so it is not listed or requested a second time.
        if (std::find(streams_.begin(), streams_.end(), stream) != streams_.end())
            return;
        // Listed before the host has agreed, so that defaults for the next stream count this one.
        // Two stereo outputs added in a row start at channels 1 and 3 even if neither is published
        // yet.
        streams_.push_back(stream);
    }
    // Requested after the lock is released, because the request either locks mutex_ itself or runs
    // PublishStream on the spot, which locks it too. The closure's shared pointer keeps the stream
    // alive until then.
    RequestConfigurationChange([this, stream] { PublishStream(stream, true); });
}

void Device::RemoveStreamAsync(std::shared_ptr<Stream> stream)
{
    if (!stream)
        return;
    // Unlike adding, removal leaves both lists alone until the change runs, so the stream stays
    // findable and published while the host prepares. A stream that is not listed still makes a
    // request, which then changes nothing.
    RequestConfigurationChange(
        [this, stream]
        {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                EraseItem(streams_, stream);
            }
            PublishStream(stream, false);
        });
}

// Runs as the body of a configuration change. It first updates the IO state under the lock and
// then the ownership outside it, and it works in both directions depending on `published`.
void Device::PublishStream(const std::shared_ptr<Stream>& stream, bool published)
{
    const AudioObjectPropertyScope scope = ScopeOf(stream->GetDirection());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::shared_ptr<Stream>>& streams = ioState_.Streams;
        const bool present = std::find(streams.begin(), streams.end(), stream) != streams.end();
        // Makes repeats harmless: publishing a published stream, or withdrawing one that is not
        // there, returns before the counts and the ownership are touched.
        if (published == present)
            return;
        if (published)
            streams.push_back(stream);
        else
            EraseItem(streams, stream);
        // Counted afresh from the list instead of adjusted by one, so the count cannot drift from
        // it. With three streams of which one is input, the output count below is 3 - 1 = 2.
        ioState_.InputStreamCount = UInt32(
            std::count_if(streams.begin(), streams.end(),
                          [](const auto& s) { return s->GetDirection() == Direction::Input; }));
        ioState_.OutputStreamCount = UInt32(streams.size()) - ioState_.InputStreamCount;
        // The list and both counts go out in one snapshot, so an IO reader does not see a new
        // stream together with old counts.
        PublishIOState();
    }
    // mutex_ is free again at this point, so ownership code that asks the device for something it
    // guards does not deadlock.
    if (published)
        AddOwnedObject(stream, scope);
    else
        RemoveOwnedObject(stream->GetID());
}

/* Controls */

UInt32 Device::GetVolumeControlCount(AudioObjectPropertyScope scope) const
{
    // Counts the controls that were added, whether or not the host has performed their change yet.
    // The scope must match exactly, so asking for global counts just controls created with the
    // global scope.
    std::lock_guard<std::mutex> lock(mutex_);
    return UInt32(std::count_if(volumeControls_.begin(), volumeControls_.end(),
                                [scope](const auto& c) { return c->GetScope() == scope; }));
}

std::shared_ptr<VolumeControl> Device::GetVolumeControlByIndex(AudioObjectPropertyScope scope,
                                                               UInt32 idx) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::shared_ptr<VolumeControl>& control : volumeControls_)
    {
        // The same countdown as for streams: the index drops just on controls in the asked scope,
        // and running out of controls gives null.
        if (control->GetScope() == scope && idx-- == 0)
            return control;
    }
    return nullptr;
}

std::shared_ptr<VolumeControl> Device::GetVolumeControlByID(AudioObjectID controlID) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::shared_ptr<VolumeControl>& control : volumeControls_)
    {
        if (control->GetID() == controlID)
            return control;
    }
    return nullptr;
}

// Changes just the scope and leaves the other parameters at their defaults.
std::shared_ptr<VolumeControl> Device::AddVolumeControlAsync(AudioObjectPropertyScope scope)
{
    VolumeControlParameters params;
    params.Scope = scope;
    return AddVolumeControlAsync(params);
}

std::shared_ptr<VolumeControl> Device::AddVolumeControlAsync(const VolumeControlParameters& params)
{
    auto control = std::make_shared<VolumeControl>(GetContext(), params);
    AddVolumeControlAsync(control);
    return control;
}

// Lists the control at once and publishes it through a configuration change. Null and a control
// already in the list are ignored without a request.
void Device::AddVolumeControlAsync(std::shared_ptr<VolumeControl> control)
{
    if (!control)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::find(volumeControls_.begin(), volumeControls_.end(), control) !=
            volumeControls_.end())
            return;
        volumeControls_.push_back(control);
    }
    // The closure shares ownership of the control, so it survives until the host performs the
    // change even if the caller drops its pointer.
    RequestConfigurationChange([this, control]
                               { PublishControl(control, control->GetScope(), true); });
}

void Device::RemoveVolumeControlAsync(std::shared_ptr<VolumeControl> control)
{
    if (!control)
        return;
    // Leaving the list and being withdrawn happen in the same change, so lookups by ID keep
    // working until the host has stopped for it. The inner block ends the lock before
    // PublishControl takes it again.
    RequestConfigurationChange(
        [this, control]
        {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                EraseItem(volumeControls_, control);
            }
            PublishControl(control, control->GetScope(), false);
        });
}

// Mute controls are kept in their own list with the same rules as volume controls, so an index
// here is independent of the volume indexes.
UInt32 Device::GetMuteControlCount(AudioObjectPropertyScope scope) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return UInt32(std::count_if(muteControls_.begin(), muteControls_.end(),
                                [scope](const auto& c) { return c->GetScope() == scope; }));
}

std::shared_ptr<MuteControl> Device::GetMuteControlByIndex(AudioObjectPropertyScope scope,
                                                           UInt32 idx) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::shared_ptr<MuteControl>& control : muteControls_)
    {
        if (control->GetScope() == scope && idx-- == 0)
            return control;
    }
    return nullptr;
}

std::shared_ptr<MuteControl> Device::GetMuteControlByID(AudioObjectID controlID) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::shared_ptr<MuteControl>& control : muteControls_)
    {
        if (control->GetID() == controlID)
            return control;
    }
    return nullptr;
}

std::shared_ptr<MuteControl> Device::AddMuteControlAsync(AudioObjectPropertyScope scope)
{
    MuteControlParameters params;
    params.Scope = scope;
    return AddMuteControlAsync(params);
}

std::shared_ptr<MuteControl> Device::AddMuteControlAsync(const MuteControlParameters& params)
{
    auto control = std::make_shared<MuteControl>(GetContext(), params);
    AddMuteControlAsync(control);
    return control;
}

// Follows the same order as for volume controls: check for duplicates and list the control under
// the lock, then request publishing without it.
void Device::AddMuteControlAsync(std::shared_ptr<MuteControl> control)
{
    if (!control)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::find(muteControls_.begin(), muteControls_.end(), control) != muteControls_.end())
            return;
        muteControls_.push_back(control);
    }
    RequestConfigurationChange([this, control]
                               { PublishControl(control, control->GetScope(), true); });
}

// Takes effect when the change runs. Until then the control still counts and stays published.
void Device::RemoveMuteControlAsync(std::shared_ptr<MuteControl> control)
{
    if (!control)
        return;
    RequestConfigurationChange(
        [this, control]
        {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                EraseItem(muteControls_, control);
            }
            PublishControl(control, control->GetScope(), false);
        });
}

// Serves both kinds of control, which is why they are held as plain Objects here. Controls are not
// part of the IO state, so no new snapshot is published.
void Device::PublishControl(const std::shared_ptr<Object>& control,
                            AudioObjectPropertyScope scope,
                            bool published)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool present = std::find(publishedControls_.begin(), publishedControls_.end(),
                                       control) != publishedControls_.end();
        // The same guard as for streams: a control that is already in the wanted state is left
        // alone, so it is not added to the owned objects twice.
        if (published == present)
            return;
        if (published)
            publishedControls_.push_back(control);
        else
            EraseItem(publishedControls_, control);
    }
    if (published)
        AddOwnedObject(control, scope);
    else
        RemoveOwnedObject(control->GetID());
}

/* Handlers */

void Device::SetControlHandler(std::shared_ptr<ControlRequestHandler> handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Null does not clear the handler but puts a default one in its place, so code that takes the
    // handler from the snapshot can call it without a null check.
    ioState_.ControlHandler =
        handler ? std::move(handler) : std::make_shared<ControlRequestHandler>();
    PublishIOState();
}

void Device::SetControlHandler(ControlRequestHandler* handler)
{
    // The empty deleter means the device does not own a raw handler; the caller must keep it alive
    // while it is installed. Null is turned into a null shared pointer, which selects the other
    // overload and installs the default.
    SetControlHandler(
        handler ? std::shared_ptr<ControlRequestHandler>(handler, [](ControlRequestHandler*) {})
                : nullptr);
}

ControlRequestHandler* Device::GetControlHandler() const
{
    // The returned pointer does not keep the handler alive. It stays valid while the handler is
    // installed or someone else holds it, so it should not be stored past a later
    // SetControlHandler call.
    return ioSnapshot_.Read()->ControlHandler.get();
}

void Device::SetIOHandler(std::shared_ptr<IORequestHandler> handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapped under the lock and published as a whole, so a reader gets either the old handler or
    // the new one. A snapshot still in use keeps the old handler through its shared pointer.
    ioState_.IOHandler = handler ? std::move(handler) : std::make_shared<IORequestHandler>();
    PublishIOState();
}

void Device::SetIOHandler(IORequestHandler* handler)
{
    SetIOHandler(handler ? std::shared_ptr<IORequestHandler>(handler, [](IORequestHandler*) {})
                         : nullptr);
}

IORequestHandler* Device::GetIOHandler() const
{
    return ioSnapshot_.Read()->IOHandler.get();
}

// The caller must hold mutex_, so that ioState_ does not change while it is handed over and
// snapshots go out in the order of the edits. Each later edit of ioState_ needs this call, or
// readers of the snapshot will not see it.
void Device::PublishIOState()
{
    ioSnapshot_.Set(ioState_);
}

/* Clients */

OSStatus Device::AddClient(AudioObjectID objectID, const AudioServerPlugInClientInfo* clientInfo)
{
    if (objectID != GetID())
        return kAudioHardwareBadObjectError;
    if (!clientInfo)
        return kAudioHardwareIllegalOperationError;

    ClientInfo info;
    info.ClientID = clientInfo->mClientID;
    info.ProcessID = clientInfo->mProcessID;
    info.IsNativeEndian = clientInfo->mIsNativeEndian != 0;
    // The result is ignored on purpose: a client with no bundle ID, or one that does not convert,
    // is still accepted and BundleID keeps its initial value.
    detail::StringFromCF(clientInfo->mBundleID, info.BundleID);

    std::shared_ptr<ControlRequestHandler> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::shared_ptr<Client>& client : ioState_.Clients)
        {
            // A client ID can be registered once; a second attempt is refused before the handler
            // hears of it.
            if (client->GetClientID() == info.ClientID)
                return kAudioHardwareIllegalOperationError;
        }
        // Copied as a shared pointer, so the handler stays alive for the call below even if
        // another thread replaces it meanwhile.
        handler = ioState_.ControlHandler;
    }

    // Called without mutex_, because the handler is outside code that may well ask the device for
    // something guarded by it.
    std::shared_ptr<Client> client = handler->OnAddClient(info);
    // A null client is the handler's way of refusing: an error goes back to the host and the list
    // stays as it was.
    if (!client)
        return kAudioHardwareUnspecifiedError;

    std::lock_guard<std::mutex> lock(mutex_);
    ioState_.Clients.push_back(std::move(client));
    PublishIOState();
    return kAudioHardwareNoError;
}

OSStatus Device::RemoveClient(AudioObjectID objectID, const AudioServerPlugInClientInfo* clientInfo)
{
    if (objectID != GetID())
        return kAudioHardwareBadObjectError;
    if (!clientInfo)
        return kAudioHardwareIllegalOperationError;

    std::shared_ptr<Client> removed;
    std::shared_ptr<ControlRequestHandler> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::shared_ptr<Client>>& clients = ioState_.Clients;
        auto it = std::find_if(clients.begin(), clients.end(),
                               [clientInfo](const auto& c)
                               { return c->GetClientID() == clientInfo->mClientID; });
        if (it == clients.end())
            return kAudioHardwareIllegalOperationError;
        // A reference is kept before the entry is erased, since the handler still has to receive
        // the client.
        removed = *it;
        clients.erase(it);
        handler = ioState_.ControlHandler;
        // Published before the handler is told, so a snapshot read from then on no longer includes
        // this client. The handler is again called after the lock has ended.
        PublishIOState();
    }
    handler->OnRemoveClient(std::move(removed));
    return kAudioHardwareNoError;
}

UInt32 Device::GetClientCount() const
{
    // Reads the snapshot instead of taking mutex_, so the answer matches what was last published.
    return UInt32(ioSnapshot_.Read()->Clients.size());
}

std::vector<std::shared_ptr<Client>> Device::GetClients() const
{
    return ioSnapshot_.Read()->Clients;
}

std::shared_ptr<Client> Device::GetClientByID(UInt32 clientID) const
{
    // Held in a local so that the client list stays valid during the loop even if a newer snapshot
    // is published. The returned shared pointer then keeps the client itself alive.
    auto state = ioSnapshot_.Read();
    for (const std::shared_ptr<Client>& client : state->Clients)
    {
        if (client->GetClientID() == clientID)
            return client;
    }
    return nullptr;
}

/* Configuration */

void Device::RequestConfigurationChange(std::function<void()> func)
{
    AudioServerPlugInHostRef host = GetContext()->Host.load();
    // The change runs on the spot when there is nobody to ask: no host yet, a host without this
    // callback, or a device without an owner. It also does so inside a running change, because the
    // host has already granted one on this thread. In all of these the effect is visible when the
    // call returns.
    if (!host || !host->RequestDeviceConfigurationChange || !HasOwner() || tPerformDepth > 0)
    {
        if (func)
            func();
        return;
    }

    UInt64 changeID;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        changeID = nextChangeID_++;
        // Stored before the host is asked, because the host may call PerformConfigurationChange
        // before the request even returns. The lock ends first for the same reason, as that method
        // takes it too.
        pendingChanges_[changeID] = std::move(func);
    }
    const OSStatus status =
        host->RequestDeviceConfigurationChange(host, GetID(), changeID, nullptr);
    if (status != kAudioHardwareNoError)
    {
        // The host will never perform it: drop it rather than keep it forever.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pendingChanges_.erase(changeID);
        }
        GetContext()->Tracer->Message(
            "Device::RequestConfigurationChange(): the host refused change %llu of device %u",
            static_cast<unsigned long long>(changeID), unsigned(GetID()));
    }
}

void Device::RequestOwnershipChange(Object* object, bool shouldHaveOwnership)
{
    // A null object and the device itself are ignored; a device owning itself would form a cycle.
    if (!object || object == this)
        return;
    // Keeps the object alive until the change runs, whatever the caller does with its raw pointer.
    // The object must therefore already be owned by a shared_ptr.
    std::shared_ptr<Object> target = object->shared_from_this();
    RequestConfigurationChange(
        [this, target, shouldHaveOwnership]
        {
            if (shouldHaveOwnership)
                AddOwnedObject(target);
            else
                RemoveOwnedObject(target->GetID());
        });
}

OSStatus Device::PerformConfigurationChange(AudioObjectID objectID, UInt64 changeAction, void*)
{
    if (objectID != GetID())
        return kAudioHardwareBadObjectError;
    std::function<void()> func;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = pendingChanges_.find(changeAction);
        if (it == pendingChanges_.end())
            return kAudioHardwareIllegalOperationError;
        // Taken out of the map before it runs, so each change is performed once; a second call
        // with the same number gets an error. Running it after the lock ends is required, since
        // functions such as PublishStream lock mutex_ themselves.
        func = std::move(it->second);
        pendingChanges_.erase(it);
    }
    // From here until return, further requests made on this thread apply at once. A change that
    // adds a stream with controls is thus complete in one go instead of queuing new requests.
    PerformScope inPerform;
    if (func)
        func();
    return kAudioHardwareNoError;
}

OSStatus Device::AbortConfigurationChange(AudioObjectID objectID, UInt64 changeAction, void*)
{
    if (objectID != GetID())
        return kAudioHardwareBadObjectError;
    std::lock_guard<std::mutex> lock(mutex_);
    // Drops the stored function without running it. The erase count is 1 for a known number and 0
    // for one that was already performed, aborted or never issued, which gives the error.
    return pendingChanges_.erase(changeAction) ? kAudioHardwareNoError
                                               : kAudioHardwareIllegalOperationError;
}

// Applies what is still waiting without the host. The map is emptied in one swap, so the host
// performing or aborting one of these numbers later gets an error and nothing runs twice.
void Device::RunPendingConfigurationChanges()
{
    std::map<UInt64, std::function<void()>> pending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending.swap(pendingChanges_);
    }
    PerformScope inPerform;
    // The map is sorted by change number, and numbers are handed out in rising order, so the
    // changes run in the order they were requested.
    for (auto& change : pending)
    {
        if (change.second)
            change.second();
    }
}

/* Properties */

const detail::PropertyTable& Device::GetPropertyTable() const
{
    using D = Device;
    using detail::PropertyKind;
    // Built on the first call and then shared by all devices, which is why the accessors receive
    // the device as an argument and capture nothing. Initialization of a local static is
    // thread-safe, and it runs once.
    static const detail::PropertyTable table = [base = Object::GetPropertyTable()]() mutable
    {
        // Starts from Object's entries, so the general properties stay available and the lines
        // below add what a device has.
        detail::PropertyTable t = base;
        t.Text<D>(kAudioObjectPropertyName, [](const D& d, const auto&) { return d.GetName(); });
        t.Text<D>(kAudioObjectPropertyManufacturer,
                  [](const D& d, const auto&) { return d.GetManufacturer(); });
        t.Text<D>(kAudioDevicePropertyDeviceUID,
                  [](const D& d, const auto&) { return d.GetDeviceUID(); });
        t.Text<D>(kAudioDevicePropertyModelUID,
                  [](const D& d, const auto&) { return d.GetModelUID(); });
        t.Text<D>(kAudioObjectPropertySerialNumber,
                  [](const D& d, const auto&) { return d.GetSerialNumber(); });
        t.Text<D>(kAudioObjectPropertyFirmwareVersion,
                  [](const D& d, const auto&) { return d.GetFirmwareVersion(); });
        t.Text<D>(kAudioDevicePropertyConfigurationApplication,
                  [](const D& d, const auto&) { return d.GetConfigurationApplicationBundleID(); });
        // The one text here that is handed out as a CFURL instead of a CFString, so clients
        // receive a reference of a different type.
        t.Text<D>(
            kAudioDevicePropertyIcon, [](const D& d, const auto&) { return d.GetIconURL(); },
            PropertyKind::CFURL);
        t.Scalar<UInt32, D>(kAudioDevicePropertyTransportType,
                            [](const D& d, const auto&) { return d.GetTransportType(); });
        t.Array<AudioObjectID, D>(kAudioDevicePropertyRelatedDevices,
                                  [](const D& d, const auto&) { return d.GetRelatedDeviceIDs(); });
        t.Scalar<UInt32, D>(kAudioDevicePropertyClockDomain,
                            [](const D& d, const auto&) { return d.GetClockDomain(); });
        // Flags are sent as a UInt32, so the bool from the getter becomes 0 or 1.
        t.Scalar<UInt32, D>(kAudioDevicePropertyClockIsStable,
                            [](const D& d, const auto&) { return d.GetClockIsStable(); });
        t.Scalar<UInt32, D>(kAudioDevicePropertyClockAlgorithm,
                            [](const D& d, const auto&) { return d.GetClockAlgorithm(); });
        t.Scalar<UInt32, D>(kAudioDevicePropertyDeviceIsAlive,
                            [](const D& d, const auto&) { return d.GetIsAlive(); });
        t.Scalar<UInt32, D>(kAudioDevicePropertyDeviceIsRunning,
                            [](const D& d, const auto&) { return d.GetIsRunning(); });
        t.Scalar<UInt32, D>(kAudioDevicePropertyIsHidden,
                            [](const D& d, const auto&) { return d.GetIsHidden(); });
        t.SettableScalar<UInt32, D>(
            kAudioObjectPropertyIdentify,
            [](const D& d, const auto&) { return d.GetIsIdentifying(); },
            [](D& d, UInt32 value) { return d.SetIsIdentifying(value != 0); });
        t.Scalar<UInt32, D>(
            kAudioDevicePropertyDeviceCanBeDefaultDevice,
            [](const D& d, const auto&) { return d.GetCanBeDefaultDevice(); }, true);
        t.Scalar<UInt32, D>(
            kAudioDevicePropertyDeviceCanBeDefaultSystemDevice,
            [](const D& d, const auto&) { return d.GetCanBeDefaultSystemDevice(); }, true);
        t.Scalar<UInt32, D>(
            kAudioDevicePropertyLatency, [](const D& d, const auto&) { return d.GetLatency(); },
            true);
        t.Scalar<UInt32, D>(
            kAudioDevicePropertySafetyOffset,
            [](const D& d, const auto&) { return d.GetSafetyOffset(); }, true);
        t.Scalar<UInt32, D>(kAudioDevicePropertyZeroTimeStampPeriod,
                            [](const D& d, const auto&) { return d.GetZeroTimeStampPeriod(); });
        t.SettableScalar<Float64, D>(
            kAudioDevicePropertyNominalSampleRate,
            [](const D& d, const auto&) { return d.GetNominalSampleRate(); },
            [](D& d, Float64 rate) -> OSStatus
            {
                // Both ends of a range are included. With the ranges 44100 to 44100 and 48000 to
                // 48000, a write of 48000 passes on the second one and a write of 46000 matches
                // none and is refused. Success means that the change was requested, and the new
                // rate may come into force later.
                for (const AudioValueRange& range : d.GetAvailableSampleRates())
                {
                    if (rate >= range.mMinimum && rate <= range.mMaximum)
                        return d.SetNominalSampleRateAsync(rate);
                }
                return kAudioHardwareIllegalOperationError;
            });
        t.Array<AudioValueRange, D>(kAudioDevicePropertyAvailableNominalSampleRates,
                                    [](const D& d, const auto&)
                                    { return d.GetAvailableSampleRates(); });
        // The two channel numbers form one value of 8 bytes, so a client reads and writes the pair
        // together.
        t.SettableScalar<std::array<UInt32, 2>, D>(
            kAudioDevicePropertyPreferredChannelsForStereo,
            [](const D& d, const auto&) { return d.GetPreferredChannelsForStereo(); },
            [](D& d, std::array<UInt32, 2> channels)
            { return d.SetPreferredChannelsForStereoAsync(channels); },
            true);
        t.Struct<D>(
            kAudioDevicePropertyPreferredChannelLayout,
            [](const D& d, const auto&) { return d.GetPreferredChannelLayout(); }, true);
        // Passes the scope on: an input query lists the input streams, and a global one lists both
        // directions.
        t.Array<AudioObjectID, D>(kAudioDevicePropertyStreams,
                                  [](const D& d, const detail::PropertyRequest& r)
                                  { return d.GetStreamIDs(r.Address.mScope); });
        // The scope is not passed on: 'ctrl' always lists every control.
        t.Array<AudioObjectID, D>(kAudioObjectPropertyControlList,
                                  [](const D& d, const auto&) { return d.GetControlIDs(); });
        return t;
    }();
    return table;
}

}  // namespace aspl
