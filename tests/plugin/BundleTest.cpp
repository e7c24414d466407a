// The built bundle as the audio server sees it: loaded from Info.plist, built by its factory,
// initialised with a host whose storage names a companion app, then asked for its devices,
// their properties, and audio through the IO operations.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <CoreAudio/AudioServerPlugIn.h>
#include <CoreFoundation/CoreFoundation.h>

#include "CompanionApp.hpp"
#include "DriverCalls.hpp"
#include "session/BundleLoader.hpp"
#include "session/LocalHost.hpp"

namespace quendrel::test
{
namespace
{

// This test's own table of what the bundle must show, written out rather than read from the
// product table the plug-in is built from.
constexpr AudioObjectPropertySelector kAppPathProperty = 0x71646C70;  // 'qdlp'
constexpr UInt32 kClockDomain = 0x51644D31;                           // 'QdM1'
constexpr UInt32 kIIRClock = 0x69697266;                              // 'iirf'

// What the tests in this process share. An empty Error means that Driver is loaded, initialised
// and showing its devices; otherwise Error holds the reason, and Driver is still null if the load
// itself threw.
struct LiveBundle
{
    halhost::LocalHost Host;
    CompanionApp Companion{"com.tallowmere.mic"};
    AudioServerPlugInDriverRef Driver = nullptr;
    std::string Error;
};

// Loaded, built and initialised once per process; its companion app is registered in storage,
// so the first check after initialisation publishes the devices.
LiveBundle& Live()
{
    // Never destroyed: the driver keeps calling its host until the process exits.
    static LiveBundle* const live = []
    {
        // The static's initialiser runs this once, on the first call to Live(), so all tests talk
        // to the same driver and a change one of them makes, such as a volume, is still there for
        // the next.
        auto* bundle = new LiveBundle;
        // The exception is turned into text because one that escaped would leave the static
        // uninitialised, and each later test would try the whole load again.
        try
        {
            bundle->Driver =
                halhost::LoadDriver(halhost::ReadBundleInfo(QUENDREL_BUNDLE_DIR)).Driver;
        }
        catch (const std::exception& e)
        {
            bundle->Error = e.what();
            return bundle;
        }
        // The path must be in storage before Initialize, since the driver takes its registered
        // companion from there during that call.
        bundle->Host.StoreString("AppPaths", bundle->Companion.Path());
        // The steps form one chain, so the wait starts only after a successful Initialize. It
        // watches the device list because the devices may appear after that call has returned, and
        // four is the number of rows in kDevices.
        if ((*bundle->Driver)->Initialize(bundle->Driver, bundle->Host.Ref()) != 0)
            bundle->Error = "Initialize failed";
        else if (!bundle->Host.WaitUntil([&] { return DeviceList(bundle->Driver).size() == 4; }))
            bundle->Error = "the devices were not published after initialisation";
        return bundle;
    }();
    return *live;
}

class BundleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can use driver_
        // without checking it, and a bundle that did not come up fails each test with the stored
        // reason.
        ASSERT_EQ("", Live().Error);
        driver_ = Live().Driver;
    }

    AudioServerPlugInDriverRef driver_ = nullptr;
};

// One expected device. Input picks the scope that holds its stream; UserFacing decides the hidden,
// default-device and control expectations together; Latency is in frames and is expected in both
// scopes.
struct DeviceRow
{
    const char* Name;
    const char* UID;
    bool Input;
    bool UserFacing;
    UInt32 Latency;
};

// The order counts, as the device list is compared with these rows one by one. The Speaker's 4800
// frames are 100 ms at 48000 Hz.
const DeviceRow kDevices[] = {
    {"Quendrel Microphone", "com.tallowmere.mic.driver.microphone", true, true, 0},
    {"Quendrel Microphone Feed", "com.tallowmere.mic.driver.feed", false, false, 0},
    {"Quendrel Speaker", "com.tallowmere.mic.driver.speaker", false, true, 4800},
    {"Quendrel Speaker Tap", "com.tallowmere.mic.driver.speaker.tap", true, false, 0},
};

// The sizes follow from one another: 2 channels of 32 bits make 8 bytes a frame, and with one
// frame per packet a packet is 8 bytes as well.
void ExpectLoopFormat(const AudioStreamBasicDescription& format)
{
    EXPECT_EQ(48000.0, format.mSampleRate);
    EXPECT_EQ(kAudioFormatLinearPCM, format.mFormatID);
    EXPECT_EQ(kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, format.mFormatFlags);
    EXPECT_EQ(8u, format.mBytesPerPacket);
    EXPECT_EQ(1u, format.mFramesPerPacket);
    EXPECT_EQ(8u, format.mBytesPerFrame);
    EXPECT_EQ(2u, format.mChannelsPerFrame);
    EXPECT_EQ(32u, format.mBitsPerChannel);
    EXPECT_EQ(0u, format.mReserved);
}

void ExpectOnlyLoopFormat(const std::vector<AudioStreamRangedDescription>& formats)
{
    // The assertion ends only this helper, not the test that called it; it is there so that
    // formats[0] is not read from an empty list.
    ASSERT_EQ(1u, formats.size());
    ExpectLoopFormat(formats[0].mFormat);
    EXPECT_EQ(48000.0, formats[0].mSampleRateRange.mMinimum);
    EXPECT_EQ(48000.0, formats[0].mSampleRateRange.mMaximum);
}

TEST_F(BundleTest, PublishesTheFourDevicesOnceInOrder)
{
    std::vector<std::string> expected;
    for (const DeviceRow& row : kDevices)
        expected.push_back(row.UID);
    // Comparing whole vectors checks count, order and repeats together: a fifth device, a missing
    // one or a UID listed twice all fail here.
    EXPECT_EQ(expected, DeviceUIDs(driver_));
}

// Loading registers the bundle as macOS does, so a driver finds its own bundle by identifier.
TEST_F(BundleTest, TheLoadedBundleIsFoundByItsIdentifier)
{
    const halhost::BundleInfo info = halhost::ReadBundleInfo(QUENDREL_BUNDLE_DIR);
    CFStringRef identifier =
        CFStringCreateWithCString(nullptr, info.Identifier.c_str(), kCFStringEncodingUTF8);
    // The lookup hands back a borrowed reference, so bundle is not released, while the identifier
    // created above and the URL copied below are owned and must be.
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(identifier);
    CFRelease(identifier);
    ASSERT_NE(nullptr, bundle);
    CFURLRef url = CFBundleCopyBundleURL(bundle);
    char path[4096];
    ASSERT_TRUE(
        CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), sizeof path));
    CFRelease(url);
    EXPECT_EQ(std::filesystem::path(QUENDREL_BUNDLE_DIR).lexically_normal(),
              std::filesystem::path(path).lexically_normal());
    EXPECT_TRUE(CFEqual(
        CFSTR("BNDL"), CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("CFBundlePackageType"))));
}

TEST_F(BundleTest, PlugInObjectCarriesOnlyTheAppPathProperty)
{
    EXPECT_EQ("Quendrel",
              GetString(driver_, kAudioObjectPlugInObject, kAudioObjectPropertyManufacturer));
    const auto custom = GetArray<AudioServerPlugInCustomPropertyInfo>(
        driver_, kAudioObjectPlugInObject, kAudioObjectPropertyCustomPropertyInfoList);
    ASSERT_EQ(1u, custom.size());
    EXPECT_EQ(kAppPathProperty, custom[0].mSelector);
    EXPECT_EQ(kAudioServerPlugInCustomPropertyDataTypeCFString, custom[0].mPropertyDataType);
    EXPECT_EQ(kAudioServerPlugInCustomPropertyDataTypeNone, custom[0].mQualifierDataType);
    // The registered path came from storage at initialisation.
    EXPECT_EQ(Live().Companion.Path(),
              GetString(driver_, kAudioObjectPlugInObject, kAppPathProperty));
}

TEST_F(BundleTest, DevicePropertiesFollowTheirRole)
{
    for (const DeviceRow& row : kDevices)
    {
        SCOPED_TRACE(row.Name);
        const AudioObjectID device = DeviceByUID(driver_, row.UID);
        ASSERT_NE(kAudioObjectUnknown, device);
        const AudioObjectPropertyScope own =
            row.Input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput;
        const AudioObjectPropertyScope other =
            row.Input ? kAudioObjectPropertyScopeOutput : kAudioObjectPropertyScopeInput;

        EXPECT_EQ(kAudioDeviceClassID,
                  Get<AudioClassID>(driver_, device, kAudioObjectPropertyClass));
        EXPECT_EQ(row.Name, GetString(driver_, device, kAudioObjectPropertyName));
        EXPECT_EQ("Quendrel", GetString(driver_, device, kAudioObjectPropertyManufacturer));
        EXPECT_EQ(row.UID, GetString(driver_, device, kAudioDevicePropertyDeviceUID));
        EXPECT_EQ("com.tallowmere.mic.driver.model",
                  GetString(driver_, device, kAudioDevicePropertyModelUID));
        EXPECT_EQ(row.UserFacing ? 0u : 1u,
                  Get<UInt32>(driver_, device, kAudioDevicePropertyIsHidden));
        EXPECT_EQ(kAudioDeviceTransportTypeVirtual,
                  Get<UInt32>(driver_, device, kAudioDevicePropertyTransportType));
        EXPECT_EQ(kClockDomain, Get<UInt32>(driver_, device, kAudioDevicePropertyClockDomain));
        // At 48000 Hz a zero time stamp every 16384 frames comes about every 341 ms.
        EXPECT_EQ(16384u, Get<UInt32>(driver_, device, kAudioDevicePropertyZeroTimeStampPeriod));
        EXPECT_EQ(1u, Get<UInt32>(driver_, device, kAudioDevicePropertyClockIsStable));
        EXPECT_EQ(kIIRClock, Get<UInt32>(driver_, device, kAudioDevicePropertyClockAlgorithm));
        EXPECT_EQ(48000.0, Get<Float64>(driver_, device, kAudioDevicePropertyNominalSampleRate));
        const auto rates = GetArray<AudioValueRange>(
            driver_, device, kAudioDevicePropertyAvailableNominalSampleRates);
        ASSERT_EQ(1u, rates.size());
        EXPECT_EQ(48000.0, rates[0].mMinimum);
        EXPECT_EQ(48000.0, rates[0].mMaximum);

        for (const AudioObjectPropertyScope scope : {own, other})
        {
            SCOPED_TRACE(scope == kAudioObjectPropertyScopeInput ? "input scope" : "output scope");
            // Latency does not depend on the scope: the Speaker must report 4800 in the input
            // scope as well, though it has no stream there.
            EXPECT_EQ(row.Latency,
                      Get<UInt32>(driver_, device, kAudioDevicePropertyLatency, scope));
            EXPECT_EQ(0u, Get<UInt32>(driver_, device, kAudioDevicePropertySafetyOffset, scope));
            EXPECT_EQ(
                row.UserFacing ? 1u : 0u,
                Get<UInt32>(driver_, device, kAudioDevicePropertyDeviceCanBeDefaultDevice, scope));
            EXPECT_EQ(0u, Get<UInt32>(driver_, device,
                                      kAudioDevicePropertyDeviceCanBeDefaultSystemDevice, scope));
        }

        // Exactly one stream, in the device's own direction, with the one float format.
        EXPECT_TRUE(
            GetArray<AudioObjectID>(driver_, device, kAudioDevicePropertyStreams, other).empty());
        const AudioObjectID stream = StreamOf(driver_, device, own);
        ASSERT_NE(kAudioObjectUnknown, stream);
        EXPECT_EQ(row.Input ? 1u : 0u, Get<UInt32>(driver_, stream, kAudioStreamPropertyDirection));
        EXPECT_EQ(1u, Get<UInt32>(driver_, stream, kAudioStreamPropertyStartingChannel));
        EXPECT_EQ(0u, Get<UInt32>(driver_, stream, kAudioStreamPropertyLatency));
        ExpectLoopFormat(
            Get<AudioStreamBasicDescription>(driver_, stream, kAudioStreamPropertyPhysicalFormat));
        ExpectLoopFormat(
            Get<AudioStreamBasicDescription>(driver_, stream, kAudioStreamPropertyVirtualFormat));
        ExpectOnlyLoopFormat(GetArray<AudioStreamRangedDescription>(
            driver_, stream, kAudioStreamPropertyAvailablePhysicalFormats));
        ExpectOnlyLoopFormat(GetArray<AudioStreamRangedDescription>(
            driver_, stream, kAudioStreamPropertyAvailableVirtualFormats));

        // Volume and mute in the device's own scope on user-facing devices, nothing elsewhere.
        const auto controls =
            GetArray<AudioObjectID>(driver_, device, kAudioObjectPropertyControlList);
        // A multiset ignores the order of the control list but keeps repeats, so a second volume
        // control would fail the comparison.
        std::multiset<AudioClassID> classes;
        for (const AudioObjectID control : controls)
        {
            classes.insert(Get<AudioClassID>(driver_, control, kAudioObjectPropertyClass));
            EXPECT_EQ(own, Get<UInt32>(driver_, control, kAudioControlPropertyScope));
        }
        const std::multiset<AudioClassID> expectedClasses =
            row.UserFacing
                ? std::multiset<AudioClassID>{kAudioVolumeControlClassID, kAudioMuteControlClassID}
                : std::multiset<AudioClassID>{};
        EXPECT_EQ(expectedClasses, classes);

        // The app path property only on the Microphone Feed.
        const bool feed = std::string(row.UID) == "com.tallowmere.mic.driver.feed";
        const auto custom = GetArray<AudioServerPlugInCustomPropertyInfo>(
            driver_, device, kAudioObjectPropertyCustomPropertyInfoList);
        EXPECT_EQ(feed ? 1u : 0u, custom.size());
        EXPECT_EQ(feed, HasProperty(driver_, device, kAppPathProperty));
        if (feed && custom.size() == 1)
        {
            EXPECT_EQ(kAppPathProperty, custom[0].mSelector);
            EXPECT_EQ(kAudioServerPlugInCustomPropertyDataTypeCFString,
                      custom[0].mPropertyDataType);
            EXPECT_EQ(Live().Companion.Path(), GetString(driver_, device, kAppPathProperty));
        }
    }
}

// Two channels: the left names each frame's sample time (exactly, as t / 2^24, within ±1.0),
// the right runs to -1.75, beyond ±1.0, with values of every float class.
std::vector<float> TestFrames(std::int64_t firstSampleTime, std::uint32_t frames)
{
    // Frames are interleaved: frame i has its left sample at 2 * i and its right at 2 * i + 1. At
    // least two frames are needed, as samples[1] and samples[3] are overwritten below.
    std::vector<float> samples(frames * 2);
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        // A float holds whole numbers up to 2^24 exactly and dividing by a power of two loses
        // nothing, so a frame shifted by even one sample time shows as a different value: 4096
        // becomes 0.000244140625.
        samples[2 * i] = static_cast<float>(firstSampleTime + i) / 16777216.0f;
        // The ramp repeats every 8 frames, from 0 through -0.25 to -1.75. Where i % 8 is 0 the
        // product is -0.0, so negative zeros are among the test values.
        samples[2 * i + 1] = -0.25f * static_cast<float>(i % 8);
    }
    const std::uint32_t nanBits = 0x7FC01234u;  // a quiet NaN with a payload
    // Copying the bytes keeps the payload as written. It replaces the right sample of frame 0, and
    // the denormal replaces that of frame 1.
    std::memcpy(&samples[1], &nanBits, sizeof(nanBits));
    samples[3] = 1e-40f;  // a denormal
    return samples;
}

TEST_F(BundleTest, MicrophoneHearsTheFeedBitForBit)
{
    const AudioObjectID feed = DeviceByUID(driver_, "com.tallowmere.mic.driver.feed");
    const AudioObjectID microphone = DeviceByUID(driver_, "com.tallowmere.mic.driver.microphone");
    const std::vector<float> played = TestFrames(4096, 512);
    {
        std::vector<float> mix = played;
        // The inner block stops and removes the feed's client before the microphone starts, so the
        // microphone reads what the driver kept for sample times 4096 to 4607.
        IoAtSampleTime feedIO(driver_, feed, 21);
        feedIO.WriteMix(mix, 4096.0);
    }
    // 7.0 cannot be a right answer, so a sample the read leaves untouched shows in the comparison.
    std::vector<float> heard(played.size(), 7.0f);
    IoAtSampleTime microphoneIO(driver_, microphone, 22);
    microphoneIO.ReadInput(heard, 4096.0);
    // The host sums its clients' output from silence (so -0.0 arrives as 0.0), and the
    // Microphone's own volume (full) limits what it hands its client to ±1.0; NaN, the denormal
    // and everything else pass unchanged.
    std::vector<float> expected = played;
    // The argument order lets NaN through: std::min and std::max return their first argument when
    // the comparison is false, as it is with NaN. Of the ramp, -1.25, -1.5 and -1.75 become -1.0.
    for (float& sample : expected)
        sample = std::max(std::min(0.0f + sample, 1.0f), -1.0f);
    // Bytes are compared because == would call NaN unequal to itself and -0.0 equal to 0.0.
    EXPECT_EQ(0, std::memcmp(expected.data(), heard.data(), expected.size() * sizeof(float)));
}

TEST_F(BundleTest, TapHearsTheSpeakerAfterItsVolume)
{
    const AudioObjectID speaker = DeviceByUID(driver_, "com.tallowmere.mic.driver.speaker");
    const AudioObjectID tap = DeviceByUID(driver_, "com.tallowmere.mic.driver.speaker.tap");
    const AudioObjectID volume = ControlOf(driver_, speaker, kAudioVolumeControlClassID);
    ASSERT_NE(kAudioObjectUnknown, volume);

    const AudioObjectPropertyAddress scalar = Address(kAudioLevelControlPropertyScalarValue);
    const Float32 half = 0.5f;
    ASSERT_EQ(kAudioHardwareNoError, (*driver_)->SetPropertyData(driver_, volume, 0, &scalar, 0,
                                                                 nullptr, sizeof(half), &half));
    // The kit stores volume as a raw step: 0.5 reads back as (68/96)^2.
    const Float32 gain = Get<Float32>(driver_, volume, kAudioLevelControlPropertyScalarValue);
    // (68/96)^2 is about 0.5017, so the samples below are checked against the gain read back, not
    // the 0.5 that was set.
    EXPECT_NEAR((68.0 / 96.0) * (68.0 / 96.0), gain, 1e-6);

    std::vector<float> played(2 * 256);
    for (std::size_t i = 0; i < played.size(); ++i)
        played[i] = 0.01f * static_cast<float>(i % 300) - 1.0f;  // -1.0 to 1.99
    {
        std::vector<float> mix = played;
        IoAtSampleTime speakerIO(driver_, speaker, 31, 256);
        speakerIO.WriteMix(mix, 8192.0);
    }
    std::vector<float> heard(played.size(), 7.0f);
    {
        IoAtSampleTime tapIO(driver_, tap, 32, 256);
        tapIO.ReadInput(heard, 8192.0);
    }
    // The top input, 1.99, shows that the gain comes before the limit: it must arrive as about
    // 0.998, whereas limiting it to 1.0 first would give about 0.502.
    for (std::size_t i = 0; i < played.size(); ++i)
        EXPECT_FLOAT_EQ(std::clamp(played[i] * gain, -1.0f, 1.0f), heard[i]) << "sample " << i;

    // The driver outlives this test, so the Speaker goes back to full volume for whichever test
    // comes next.
    const Float32 full = 1.0f;
    EXPECT_EQ(kAudioHardwareNoError, (*driver_)->SetPropertyData(driver_, volume, 0, &scalar, 0,
                                                                 nullptr, sizeof(full), &full));
}

TEST_F(BundleTest, InputsNeverFedAreSilent)
{
    for (const char* uid :
         {"com.tallowmere.mic.driver.microphone", "com.tallowmere.mic.driver.speaker.tap"})
    {
        SCOPED_TRACE(uid);
        std::vector<float> heard(2 * 512, 7.0f);
        IoAtSampleTime io(driver_, DeviceByUID(driver_, uid), 41);
        // The other tests write only at sample times 4096 to 4607 and 8192 to 8447, so nothing has
        // been played at 1000000 and the 7.0 filling must be replaced by zeros.
        io.ReadInput(heard, 1000000.0);
        EXPECT_EQ(std::vector<float>(heard.size(), 0.0f), heard);
    }
}

}  // namespace
}  // namespace quendrel::test
