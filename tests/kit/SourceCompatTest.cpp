// SourceCompatTest.cpp: the kit names a plug-in uses, with their real signatures, exactly as
// such code is written against the kit (overrides marked override, parameter records, the
// CFString custom-property form with lambdas). It compiles against the kit; the test checks
// that each hook is reached through the driver interface.
#include "KitFixture.hpp"

#include <aspl/Driver.hpp>

namespace compat
{

// Builds a plug-in the way client code would and checks that its overrides run when the host calls
// in. Build makes two devices with a fixed clock, gives one a reading handler and the other a
// writing handler, puts both in a plug-in and driver, and registers a custom property. The
// handlers do no audio work: they record their arguments or write a known pattern, and the test
// compares these with what it passed through the driver table. The returned Tree keeps shared
// references to the pieces so the test can look inside them. The driver handler must be set before
// Initialize, since its stored results are checked right after that call.
constexpr AudioObjectPropertySelector kPathsSelector = 0x71646C70;  // 'qdlp'

// A device whose clock never moves. Its constant answers let the test tell this override from a
// clock that follows real time.
class ClockDevice : public aspl::Device
{
public:
    ClockDevice(std::shared_ptr<const aspl::Context> context, const aspl::DeviceParameters& params)
        : aspl::Device(std::move(context), params)
    {
    }
    ~ClockDevice() override = default;

    OSStatus GetZeroTimeStampImpl(UInt32 clientID,
                                  Float64* outSampleTime,
                                  UInt64* outHostTime,
                                  UInt64* outSeed) override
    {
        (void)clientID;
        *outSampleTime = 16384.0;
        *outHostTime = 777;
        *outSeed = 1;
        return kAudioHardwareNoError;
    }
};

// Input handler that notes the time it was given and fills the whole buffer with 0x11, a value the
// zeroed test buffer cannot hold beforehand.
class Reader : public aspl::IORequestHandler
{
public:
    void OnReadClientInput(const std::shared_ptr<aspl::Client>& client,
                           const std::shared_ptr<aspl::Stream>& stream,
                           Float64 zeroTimestamp,
                           Float64 timestamp,
                           void* bytes,
                           UInt32 bytesCount) override
    {
        (void)client;
        (void)stream;
        (void)zeroTimestamp;
        lastTime = timestamp;
        std::memset(bytes, 0x11, bytesCount);
    }
    // Starts at -1, which differs from the time the test sends, so a handler that was not reached
    // shows up.
    Float64 lastTime = -1;
};

// Output handler that keeps the time and byte count it received and leaves the samples alone.
class Writer : public aspl::IORequestHandler
{
public:
    void OnWriteMixedOutput(const std::shared_ptr<aspl::Stream>& stream,
                            Float64 zeroTimestamp,
                            Float64 timestamp,
                            const void* bytes,
                            UInt32 bytesCount) override
    {
        (void)stream;
        (void)zeroTimestamp;
        (void)bytes;
        lastTime = timestamp;
        lastBytes = bytesCount;
    }
    Float64 lastTime = -1;
    UInt32 lastBytes = 0;
};

// Startup handler that uses the driver's storage during initialisation and keeps the outcomes in
// public fields for the test.
class Start : public aspl::DriverRequestHandler
{
public:
    explicit Start(std::shared_ptr<aspl::Storage> storage) : storage_(std::move(storage)) {}
    OSStatus OnInitialize() override
    {
        // The read must come before the write. On an empty host it reports not found; the other
        // way round it would find the value just written.
        const std::pair<std::string, bool> stored = storage_->ReadString("AppPaths");
        found = stored.second;
        text = stored.first;
        written = storage_->WriteString("AppPaths", "/Applications/Quendrel.app");
        return kAudioHardwareNoError;
    }
    bool found = false;
    bool written = false;
    std::string text;

private:
    std::shared_ptr<aspl::Storage> storage_;
};

// Shared owners of everything Build creates, so handlers and devices stay reachable for checks
// after they have been handed to the kit.
struct Tree
{
    std::shared_ptr<ClockDevice> Microphone;
    std::shared_ptr<ClockDevice> Feed;
    std::shared_ptr<Reader> MicReader;
    std::shared_ptr<Writer> FeedWriter;
    std::shared_ptr<aspl::Plugin> Plugin;
    std::shared_ptr<aspl::Driver> Driver;
    std::shared_ptr<Start> Handler;
};

Tree Build(bool tracing)
{
    Tree tree;
    // Both branches compile whichever is used. With tracing off the Noop mode prints nothing.
    auto tracer = std::make_shared<aspl::Tracer>(
        tracing ? aspl::Tracer::Mode::Syslog : aspl::Tracer::Mode::Noop,
        aspl::Tracer::Style::Hierarchical);
    auto context = std::make_shared<aspl::Context>(tracer);

    aspl::StreamParameters stream;
    stream.Direction = aspl::Direction::Input;
    stream.StartingChannel = 1;
    stream.Latency = 0;
    // 8 bytes per frame is 2 channels of 32-bit float; the test relies on it when it sizes its
    // buffer.
    stream.Format = {48000.0,
                     kAudioFormatLinearPCM,
                     kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
                     8,
                     1,
                     8,
                     2,
                     32,
                     0};

    aspl::DeviceParameters params;
    params.Name = "Quendrel Microphone";
    params.Manufacturer = "Quendrel";
    params.DeviceUID = "com.tallowmere.mic.driver.microphone";
    params.ModelUID = "com.tallowmere.mic.driver.model";
    params.SampleRate = 48000;
    params.ChannelCount = 2;
    params.Latency = 0;
    params.SafetyOffset = 0;
    // The same length as the sample time ClockDevice reports, so its zero timestamp lies exactly
    // one period in.
    params.ZeroTimeStampPeriod = 16384;
    params.ClockIsStable = true;
    params.ClockDomain = 0x51644D31;
    params.EnableMixing = true;
    params.CanBeDefault = true;
    params.CanBeDefaultForSystemSounds = false;

    tree.Microphone = std::make_shared<ClockDevice>(context, params);
    tree.Microphone->AddStreamWithControlsAsync(stream);
    tree.MicReader = std::make_shared<Reader>();
    tree.Microphone->SetIOHandler(tree.MicReader);

    // The same records are changed and used again: the feed gets its own name and device UID but
    // keeps the model UID, rate and clock domain of the microphone. The UID has to differ because
    // Core Audio identifies devices by it.
    params.Name = "Quendrel Microphone Feed";
    params.DeviceUID = "com.tallowmere.mic.driver.feed";
    stream.Direction = aspl::Direction::Output;
    tree.Feed = std::make_shared<ClockDevice>(context, params);
    tree.Feed->AddStreamAsync(stream);
    tree.Feed->SetIsHidden(true);
    tree.FeedWriter = std::make_shared<Writer>();
    tree.Feed->SetIOHandler(tree.FeedWriter);

    aspl::PluginParameters pluginParams;
    pluginParams.Manufacturer = "Quendrel";
    tree.Plugin = std::make_shared<aspl::Plugin>(context, pluginParams);
    tree.Plugin->AddDevice(tree.Microphone);
    tree.Plugin->AddDevice(tree.Feed);
    // Uses HasDevice and RemoveDevice as client code might, then adds the feed again, so the
    // plug-in ends with both devices.
    if (tree.Plugin->HasDevice(tree.Feed))
    {
        tree.Plugin->RemoveDevice(tree.Feed);
        tree.Plugin->AddDevice(tree.Feed);
    }

    tree.Driver = std::make_shared<aspl::Driver>(context, tree.Plugin);
    // Held weakly, so the getter stored in the plug-in and the device does not prolong the
    // storage's life. Code using it must lock it and allow for null.
    std::weak_ptr<aspl::Storage> storage = tree.Driver->GetStorage();
    // Returns a newly created string without releasing it, so the reference passes to whoever
    // calls the getter.
    auto getter = [storage]() -> CFStringRef
    {
        (void)storage.lock();
        return CFStringCreateWithCString(nullptr, "paths", kCFStringEncodingUTF8);
    };
    auto setter = [](CFStringRef value) { (void)value; };
    tree.Plugin->RegisterCustomProperty(kPathsSelector, getter, setter);
    tree.Feed->RegisterCustomProperty(kPathsSelector, getter, setter);

    // Built after the driver because it needs the driver's storage, and installed before the
    // driver is handed to a host.
    tree.Handler = std::make_shared<Start>(tree.Driver->GetStorage());
    tree.Driver->SetDriverHandler(tree.Handler);
    return tree;
}

}  // namespace compat

namespace kittest
{
namespace
{

TEST(SourceCompatTest, HooksAreReachedThroughTheDriverInterface)
{
    // Passes false for tracing, so the run stays out of the system log.
    compat::Tree tree = compat::Build(false);
    TestHost host;
    AudioServerPlugInDriverRef ref = tree.Driver->GetReference();
    ASSERT_EQ(kAudioHardwareNoError, (*ref)->Initialize(ref, host.Ref()));
    // A new TestHost has empty storage, so nothing is found, while the write in the same handler
    // call succeeds.
    EXPECT_FALSE(tree.Handler->found);
    EXPECT_TRUE(tree.Handler->written);
    EXPECT_EQ("/Applications/Quendrel.app", Text(host.Stored("AppPaths")));

    const AudioObjectID mic = tree.Microphone->GetID();
    const AudioObjectID feed = tree.Feed->GetID();
    Float64 sample = 0;
    UInt64 hostTime = 0, seed = 0;
    ASSERT_EQ(kAudioHardwareNoError,
              (*ref)->GetZeroTimeStamp(ref, mic, 0, &sample, &hostTime, &seed));
    EXPECT_EQ(16384.0, sample);
    EXPECT_EQ(777u, hostTime);

    AudioServerPlugInIOCycleInfo cycle = {};
    // Input and output times differ so that the checks show which one each handler received: 100
    // for the reader, 1200 for the writer.
    cycle.mInputTime.mSampleTime = 100;
    cycle.mOutputTime.mSampleTime = 1200;
    // 512 frames of 8 bytes, 4096 in all, initialised to zero.
    std::vector<UInt8> buffer(512 * 8);
    const AudioObjectID micStream =
        tree.Microphone->GetStreamByIndex(aspl::Direction::Input, 0)->GetID();
    const AudioObjectID feedStream =
        tree.Feed->GetStreamByIndex(aspl::Direction::Output, 0)->GetID();
    ASSERT_EQ(kAudioHardwareNoError,
              (*ref)->DoIOOperation(ref, mic, micStream, 0, kAudioServerPlugInIOOperationReadInput,
                                    512, &cycle, buffer.data(), nullptr));
    EXPECT_EQ(100.0, tree.MicReader->lastTime);
    // Checking the last byte, index 4095, shows that the handler was given the full length and not
    // a shorter one.
    EXPECT_EQ(0x11, buffer[512 * 8 - 1]);
    ASSERT_EQ(kAudioHardwareNoError,
              (*ref)->DoIOOperation(ref, feed, feedStream, 0, kAudioServerPlugInIOOperationWriteMix,
                                    512, &cycle, buffer.data(), nullptr));
    EXPECT_EQ(1200.0, tree.FeedWriter->lastTime);
    EXPECT_EQ(512u * 8, tree.FeedWriter->lastBytes);

    const AudioObjectPropertyAddress custom = Address(compat::kPathsSelector);
    CFStringRef value = nullptr;
    UInt32 size = 0;
    ASSERT_EQ(kAudioHardwareNoError, (*ref)->GetPropertyData(ref, feed, 0, &custom, 0, nullptr,
                                                             sizeof(value), &size, &value));
    EXPECT_EQ("paths", Text(value));
    // The string read through the property interface belongs to the caller, so it is released once
    // its text has been compared.
    CFRelease(value);
    const AudioObjectPropertyAddress hidden = Address(kAudioDevicePropertyIsHidden);
    UInt32 isHidden = 0;
    ASSERT_EQ(kAudioHardwareNoError, (*ref)->GetPropertyData(ref, feed, 0, &hidden, 0, nullptr,
                                                             sizeof(isHidden), &size, &isHidden));
    EXPECT_EQ(1u, isHidden);
}

}  // namespace
}  // namespace kittest
