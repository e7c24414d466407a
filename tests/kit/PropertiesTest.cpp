// PropertiesTest.cpp: the property answers of every object class through the C interface:
// size, settability, value and error codes, and the buffer conventions.
#include "KitFixture.hpp"

#include <variant>

namespace kittest
{
namespace
{

constexpr AudioObjectPropertyScope kGlobal = kAudioObjectPropertyScopeGlobal;
constexpr AudioObjectPropertyScope kInput = kAudioObjectPropertyScopeInput;
constexpr AudioObjectPropertyScope kOutput = kAudioObjectPropertyScopeOutput;

// One device with an input stream (with volume and mute) and a bare output stream.
class PropertiesTest : public KitFixture
{
protected:
    // The order of construction fixes the IDs that the tests below write as plain numbers: device
    // 2, input stream 3, its volume 4 and mute 5, output stream 6. Creating another object in
    // between, or swapping the two streams, would shift them.
    void SetUp() override
    {
        aspl::DeviceParameters params;
        params.Name = "Table Device";
        params.Manufacturer = "Maker";
        params.DeviceUID = "uid.table";
        params.ModelUID = "model.table";
        params.IconURL = "file:///icon.png";
        params.ConfigurationApplicationBundleID = "com.example.config";
        params.SampleRate = 48000;
        // Latency and safety offset differ, so an answer that mixed up the two would show in the
        // table.
        params.Latency = 64;
        params.SafetyOffset = 16;
        params.ClockDomain = 7;
        // Switched off while the plain default-device flag stays on, so the rows for the two flags
        // expect 0 and 1 and cannot pass for each other.
        params.CanBeDefaultForSystemSounds = false;
        device = MakeDevice(params);
        input = device->AddStreamWithControlsAsync(aspl::Direction::Input);
        output = device->AddStreamAsync(aspl::Direction::Output);
        // Publishing comes after the streams are added, so they were added in place and no change
        // waits in the host's queue when a test starts.
        plugin->AddDevice(device);
        ASSERT_EQ(kAudioHardwareNoError, Initialize());
    }

    std::shared_ptr<aspl::Device> device;
    std::shared_ptr<aspl::Stream> input;
    std::shared_ptr<aspl::Stream> output;
};

using Value =
    std::variant<std::monostate, UInt32, Float64, Float32, std::string, std::vector<AudioObjectID>>;

// One expected answer of the C interface. A value left as {} holds std::monostate and means that
// the content is not compared, only status, size and settability.
struct Row
{
    // Printed with each failed check, since all rows run through the same loop.
    const char* what;
    AudioObjectID object;  // fixed IDs: plug-in 1, device 2, input 3, volume 4, mute 5, output 6
    AudioObjectPropertySelector selector;
    AudioObjectPropertyScope scope;
    OSStatus status;  // of GetPropertyData with a buffer of `size`
    // Both the size the property must report and the capacity of the buffer passed for reading. On
    // a row that expects an error it is only the capacity.
    UInt32 size;
    // Compared only when the property is known; on the other rows the query itself must fail.
    bool settable;
    Value value;
};

// Checks the value in `data` against the row (CF results are released here).
void ExpectValue(const Row& row, const std::vector<UInt8>& data)
{
    // The type held by the variant decides how the bytes are read. A row with {} matches no branch
    // and passes without a comparison. The bytes are copied out with memcpy because the vector
    // holds plain bytes, not objects of these types.
    if (auto u = std::get_if<UInt32>(&row.value))
    {
        UInt32 got;
        std::memcpy(&got, data.data(), sizeof(got));
        EXPECT_EQ(*u, got) << row.what;
    }
    else if (auto d = std::get_if<Float64>(&row.value))
    {
        Float64 got;
        std::memcpy(&got, data.data(), sizeof(got));
        // Compared exactly, because the rate is a whole number that should come back unchanged;
        // the Float32 branch below allows for rounding instead.
        EXPECT_EQ(*d, got) << row.what;
    }
    else if (auto f = std::get_if<Float32>(&row.value))
    {
        Float32 got;
        std::memcpy(&got, data.data(), sizeof(got));
        EXPECT_FLOAT_EQ(*f, got) << row.what;
    }
    else if (auto s = std::get_if<std::string>(&row.value))
    {
        CFTypeRef got;
        // The buffer holds the reference itself, not the characters, which is why string and URL
        // rows have a size of 8.
        std::memcpy(&got, data.data(), sizeof(got));
        // An assertion in a helper leaves only the helper, which is enough here: the CF calls
        // below must not get a null reference.
        ASSERT_NE(nullptr, got) << row.what;
        // A count of 1 means that the caller has the only reference, so the release at the end of
        // this branch frees the object.
        EXPECT_EQ(1, CFGetRetainCount(got)) << row.what << ": a CF result is new (+1)";
        // The icon is returned as a CFURL, not a CFString, so its text has to be taken from the
        // URL first.
        if (CFGetTypeID(got) == CFURLGetTypeID())
            EXPECT_EQ(*s, Text(CFURLGetString(static_cast<CFURLRef>(got)))) << row.what;
        else
            EXPECT_EQ(*s, Text(got)) << row.what;
        // Comes last because the comparisons above still read the object; leaving it out would
        // leak one object per string row.
        CFRelease(got);
    }
    else if (auto ids = std::get_if<std::vector<AudioObjectID>>(&row.value))
    {
        // Twelve bytes give three IDs. The vectors are compared whole, so the order of the IDs
        // matters as well as their set.
        std::vector<AudioObjectID> got(data.size() / sizeof(AudioObjectID));
        std::memcpy(got.data(), data.data(), got.size() * sizeof(AudioObjectID));
        EXPECT_EQ(*ids, got) << row.what;
    }
}

TEST_F(PropertiesTest, ConformanceTable)
{
    // The rows name objects by number, so with any other device ID they would ask the wrong
    // objects; stopping here gives one clear failure instead of many.
    ASSERT_EQ(2u, device->GetID());
    const std::vector<AudioObjectID> none;
    // Sizes follow the C types: 4 for a UInt32, Float32 or object ID, 8 for a Float64 or CF
    // reference, 16 for a value range, 40 for a stream format, 56 for a format with its rate range
    // (40 + 16), and 52 for a two-channel layout (12 + 2 * 20). Device latency, safety offset,
    // default flags, stereo channels and layout exist per direction, so their global rows expect
    // the unknown-property error. Stream lists do answer globally, with both directions joined:
    // {3, 6}.
    const Row rows[] = {
        // Plug-in object.
        {"plugin clas", 1, kAudioObjectPropertyClass, kGlobal, 0, 4, false,
         UInt32(kAudioPlugInClassID)},
        {"plugin bcls", 1, kAudioObjectPropertyBaseClass, kGlobal, 0, 4, false,
         UInt32(kAudioObjectClassID)},
        {"plugin stdv", 1, kAudioObjectPropertyOwner, kGlobal, 0, 4, false, UInt32(0)},
        {"plugin lmak", 1, kAudioObjectPropertyManufacturer, kGlobal, 0, 8, false,
         std::string("libASPL")},
        {"plugin rsrc", 1, kAudioPlugInPropertyResourceBundle, kGlobal, 0, 8, false,
         std::string("")},
        {"plugin dev#", 1, kAudioPlugInPropertyDeviceList, kGlobal, 0, 4, false,
         std::vector<AudioObjectID>{2}},
        {"plugin ownd", 1, kAudioObjectPropertyOwnedObjects, kGlobal, 0, 4, false,
         std::vector<AudioObjectID>{2}},
        {"plugin cust", 1, kAudioObjectPropertyCustomPropertyInfoList, kGlobal, 0, 0, false, {}},
        {"plugin lnam",
         1,
         kAudioObjectPropertyName,
         kGlobal,
         kAudioHardwareUnknownPropertyError,
         0,
         false,
         {}},
        // Device.
        {"device clas", 2, kAudioObjectPropertyClass, kGlobal, 0, 4, false,
         UInt32(kAudioDeviceClassID)},
        {"device bcls", 2, kAudioObjectPropertyBaseClass, kGlobal, 0, 4, false,
         UInt32(kAudioObjectClassID)},
        {"device stdv", 2, kAudioObjectPropertyOwner, kGlobal, 0, 4, false, UInt32(1)},
        {"device lnam", 2, kAudioObjectPropertyName, kGlobal, 0, 8, false,
         std::string("Table Device")},
        {"device lmak", 2, kAudioObjectPropertyManufacturer, kGlobal, 0, 8, false,
         std::string("Maker")},
        {"device uid", 2, kAudioDevicePropertyDeviceUID, kGlobal, 0, 8, false,
         std::string("uid.table")},
        {"device muid", 2, kAudioDevicePropertyModelUID, kGlobal, 0, 8, false,
         std::string("model.table")},
        {"device capp", 2, kAudioDevicePropertyConfigurationApplication, kGlobal, 0, 8, false,
         std::string("com.example.config")},
        {"device icon", 2, kAudioDevicePropertyIcon, kGlobal, 0, 8, false,
         std::string("file:///icon.png")},
        {"device tran", 2, kAudioDevicePropertyTransportType, kGlobal, 0, 4, false,
         UInt32(kAudioDeviceTransportTypeVirtual)},
        {"device livn", 2, kAudioDevicePropertyDeviceIsAlive, kGlobal, 0, 4, false, UInt32(1)},
        {"device goin", 2, kAudioDevicePropertyDeviceIsRunning, kGlobal, 0, 4, false, UInt32(0)},
        {"device hidn", 2, kAudioDevicePropertyIsHidden, kGlobal, 0, 4, false, UInt32(0)},
        {"device clkd", 2, kAudioDevicePropertyClockDomain, kGlobal, 0, 4, false, UInt32(7)},
        {"device nsrt", 2, kAudioDevicePropertyNominalSampleRate, kGlobal, 0, 8, true,
         Float64(48000)},
        {"device nsr#",
         2,
         kAudioDevicePropertyAvailableNominalSampleRates,
         kGlobal,
         0,
         16,
         false,
         {}},
        {"device ring", 2, kAudioDevicePropertyZeroTimeStampPeriod, kGlobal, 0, 4, false,
         UInt32(48000)},
        {"device clok", 2, kAudioDevicePropertyClockAlgorithm, kGlobal, 0, 4, false,
         UInt32(kAudioDeviceClockAlgorithmSimpleIIR)},
        {"device cstb", 2, kAudioDevicePropertyClockIsStable, kGlobal, 0, 4, false, UInt32(1)},
        {"device akin", 2, kAudioDevicePropertyRelatedDevices, kGlobal, 0, 4, false,
         std::vector<AudioObjectID>{2}},
        {"device ctrl", 2, kAudioObjectPropertyControlList, kGlobal, 0, 8, false,
         std::vector<AudioObjectID>{4, 5}},
        {"device ownd", 2, kAudioObjectPropertyOwnedObjects, kGlobal, 0, 16, false,
         std::vector<AudioObjectID>{3, 4, 5, 6}},
        {"device ownd input", 2, kAudioObjectPropertyOwnedObjects, kInput, 0, 12, false,
         std::vector<AudioObjectID>{3, 4, 5}},
        {"device cust", 2, kAudioObjectPropertyCustomPropertyInfoList, kGlobal, 0, 0, false, {}},
        {"device stm# global", 2, kAudioDevicePropertyStreams, kGlobal, 0, 8, false,
         std::vector<AudioObjectID>{3, 6}},
        {"device stm# input", 2, kAudioDevicePropertyStreams, kInput, 0, 4, false,
         std::vector<AudioObjectID>{3}},
        {"device stm# output", 2, kAudioDevicePropertyStreams, kOutput, 0, 4, false,
         std::vector<AudioObjectID>{6}},
        {"device ltnc input", 2, kAudioDevicePropertyLatency, kInput, 0, 4, false, UInt32(64)},
        {"device ltnc output", 2, kAudioDevicePropertyLatency, kOutput, 0, 4, false, UInt32(64)},
        {"device ltnc global",
         2,
         kAudioDevicePropertyLatency,
         kGlobal,
         kAudioHardwareUnknownPropertyError,
         4,
         false,
         {}},
        {"device saft input", 2, kAudioDevicePropertySafetyOffset, kInput, 0, 4, false, UInt32(16)},
        {"device saft global",
         2,
         kAudioDevicePropertySafetyOffset,
         kGlobal,
         kAudioHardwareUnknownPropertyError,
         4,
         false,
         {}},
        {"device dflt output", 2, kAudioDevicePropertyDeviceCanBeDefaultDevice, kOutput, 0, 4,
         false, UInt32(1)},
        {"device dflt global",
         2,
         kAudioDevicePropertyDeviceCanBeDefaultDevice,
         kGlobal,
         kAudioHardwareUnknownPropertyError,
         4,
         false,
         {}},
        {"device sflt input", 2, kAudioDevicePropertyDeviceCanBeDefaultSystemDevice, kInput, 0, 4,
         false, UInt32(0)},
        {"device sflt global",
         2,
         kAudioDevicePropertyDeviceCanBeDefaultSystemDevice,
         kGlobal,
         kAudioHardwareUnknownPropertyError,
         4,
         false,
         {}},
        {"device dch2 output",
         2,
         kAudioDevicePropertyPreferredChannelsForStereo,
         kOutput,
         0,
         8,
         true,
         {}},
        {"device dch2 global",
         2,
         kAudioDevicePropertyPreferredChannelsForStereo,
         kGlobal,
         kAudioHardwareUnknownPropertyError,
         8,
         true,
         {}},
        {"device srnd input",
         2,
         kAudioDevicePropertyPreferredChannelLayout,
         kInput,
         0,
         12 + 2 * 20,
         false,
         {}},
        {"device srnd global",
         2,
         kAudioDevicePropertyPreferredChannelLayout,
         kGlobal,
         kAudioHardwareUnknownPropertyError,
         52,
         false,
         {}},
        {"device fsiz",
         2,
         kAudioDevicePropertyBufferFrameSize,
         kGlobal,
         kAudioHardwareUnknownPropertyError,
         4,
         false,
         {}},
        // Input stream.
        {"stream clas", 3, kAudioObjectPropertyClass, kGlobal, 0, 4, false,
         UInt32(kAudioStreamClassID)},
        {"stream stdv", 3, kAudioObjectPropertyOwner, kGlobal, 0, 4, false, UInt32(2)},
        {"stream sdir", 3, kAudioStreamPropertyDirection, kGlobal, 0, 4, false, UInt32(1)},
        {"stream schn", 3, kAudioStreamPropertyStartingChannel, kGlobal, 0, 4, false, UInt32(1)},
        {"stream ltnc", 3, kAudioStreamPropertyLatency, kGlobal, 0, 4, false, UInt32(0)},
        {"stream term", 3, kAudioStreamPropertyTerminalType, kGlobal, 0, 4, false,
         UInt32(kAudioStreamTerminalTypeMicrophone)},
        {"stream sact", 3, kAudioStreamPropertyIsActive, kGlobal, 0, 4, true, UInt32(1)},
        {"stream pft", 3, kAudioStreamPropertyPhysicalFormat, kGlobal, 0, 40, true, {}},
        {"stream sfmt", 3, kAudioStreamPropertyVirtualFormat, kGlobal, 0, 40, true, {}},
        {"stream pfta", 3, kAudioStreamPropertyAvailablePhysicalFormats, kGlobal, 0, 56, false, {}},
        {"stream sfma", 3, kAudioStreamPropertyAvailableVirtualFormats, kGlobal, 0, 56, false, {}},
        {"output term", 6, kAudioStreamPropertyTerminalType, kGlobal, 0, 4, false,
         UInt32(kAudioStreamTerminalTypeSpeaker)},
        {"output sdir", 6, kAudioStreamPropertyDirection, kGlobal, 0, 4, false, UInt32(0)},
        // Volume control.
        {"volume clas", 4, kAudioObjectPropertyClass, kGlobal, 0, 4, false,
         UInt32(kAudioVolumeControlClassID)},
        {"volume bcls", 4, kAudioObjectPropertyBaseClass, kGlobal, 0, 4, false,
         UInt32(kAudioLevelControlClassID)},
        {"volume stdv", 4, kAudioObjectPropertyOwner, kGlobal, 0, 4, false, UInt32(2)},
        {"volume cscp", 4, kAudioControlPropertyScope, kGlobal, 0, 4, false, UInt32(kInput)},
        {"volume celm", 4, kAudioControlPropertyElement, kGlobal, 0, 4, false, UInt32(0)},
        {"volume lcsv", 4, kAudioLevelControlPropertyScalarValue, kGlobal, 0, 4, true, Float32(1)},
        {"volume lcdv", 4, kAudioLevelControlPropertyDecibelValue, kGlobal, 0, 4, true, Float32(0)},
        {"volume lcdr", 4, kAudioLevelControlPropertyDecibelRange, kGlobal, 0, 16, false, {}},
        {"volume bcvl",
         4,
         kAudioBooleanControlPropertyValue,
         kGlobal,
         kAudioHardwareUnknownPropertyError,
         4,
         false,
         {}},
        // Mute control.
        {"mute clas", 5, kAudioObjectPropertyClass, kGlobal, 0, 4, false,
         UInt32(kAudioMuteControlClassID)},
        {"mute bcls", 5, kAudioObjectPropertyBaseClass, kGlobal, 0, 4, false,
         UInt32(kAudioBooleanControlClassID)},
        {"mute cscp", 5, kAudioControlPropertyScope, kGlobal, 0, 4, false, UInt32(kInput)},
        {"mute celm", 5, kAudioControlPropertyElement, kGlobal, 0, 4, false, UInt32(0)},
        {"mute bcvl", 5, kAudioBooleanControlPropertyValue, kGlobal, 0, 4, true, UInt32(0)},
        {"mute lcsv",
         5,
         kAudioLevelControlPropertyScalarValue,
         kGlobal,
         kAudioHardwareUnknownPropertyError,
         4,
         false,
         {}},
    };

    for (const Row& row : rows)
    {
        const AudioObjectPropertyAddress address = Address(row.selector, row.scope);
        // Rows expect either success or the unknown-property error, so this one flag selects the
        // checks.
        const bool known = row.status != kAudioHardwareUnknownPropertyError;
        // Has must agree with the other three calls; a property that is announced but cannot be
        // read, or the reverse, fails here.
        EXPECT_EQ(known, bool(Has(row.object, address))) << row.what;

        UInt32 size = 0;
        // The start value 2 converts to true, so a row that expects false fails if the call leaves
        // the variable untouched.
        Boolean settable = 2;
        if (known)
        {
            EXPECT_EQ(kAudioHardwareNoError, Size(row.object, address, size)) << row.what;
            EXPECT_EQ(row.size, size) << row.what;
            EXPECT_EQ(kAudioHardwareNoError, Settable(row.object, address, settable)) << row.what;
            EXPECT_EQ(row.settable, bool(settable)) << row.what;
        }
        else
        {
            // Size and settability queries on an unknown property must give the same error as the
            // read, not a size of 0 or a plain false.
            EXPECT_EQ(row.status, Size(row.object, address, size)) << row.what;
            EXPECT_EQ(row.status, Settable(row.object, address, settable)) << row.what;
        }

        OSStatus status = 0;
        // The buffer has exactly the expected size, so a property that needs more shows up as a
        // size error or as fewer bytes.
        const std::vector<UInt8> data = Data(row.object, address, row.size, status);
        // Ends the whole table at the first wrong status, so that ExpectValue never interprets the
        // bytes of a read that failed.
        ASSERT_EQ(row.status, status) << row.what;
        if (status == kAudioHardwareNoError)
        {
            EXPECT_EQ(row.size, data.size()) << row.what;
            ExpectValue(row, data);
        }
    }
}

TEST_F(PropertiesTest, UnknownObjectIsBadObject)
{
    const AudioObjectPropertyAddress address = Address(kAudioObjectPropertyClass);
    UInt32 size = 0;
    Boolean settable = false;
    // The fixture's objects use IDs 1 to 6, so 77 names nothing. Has returns no status and can
    // only say false; the other calls report the bad object.
    EXPECT_FALSE(Has(77, address));
    EXPECT_EQ(kAudioHardwareBadObjectError, Size(77, address, size));
    EXPECT_EQ(kAudioHardwareBadObjectError, Settable(77, address, settable));
    OSStatus status = 0;
    Data(77, address, 4, status);
    EXPECT_EQ(kAudioHardwareBadObjectError, status);
    // The class property is read-only, yet the error is about the object: the object is looked up
    // before the property is judged.
    EXPECT_EQ(kAudioHardwareBadObjectError, Set(77, address, UInt32(1)));
}

TEST_F(PropertiesTest, FormatsAndLayoutHoldTheDeviceShape)
{
    const auto format =
        Get<AudioStreamBasicDescription>(3, Address(kAudioStreamPropertyPhysicalFormat));
    EXPECT_EQ(48000.0, format.mSampleRate);
    EXPECT_EQ(UInt32(kAudioFormatLinearPCM), format.mFormatID);
    EXPECT_EQ(UInt32(kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked),
              format.mFormatFlags);
    // Two channels of 16 bits make 2 * 2 = 4 bytes per frame; the three values have to stay
    // consistent.
    EXPECT_EQ(4u, format.mBytesPerFrame);
    EXPECT_EQ(2u, format.mChannelsPerFrame);
    EXPECT_EQ(16u, format.mBitsPerChannel);

    const auto rates =
        GetArray<AudioValueRange>(2, Address(kAudioDevicePropertyAvailableNominalSampleRates));
    // The only range has equal ends, so 48000, the rate from SetUp, is the one rate on offer.
    ASSERT_EQ(1u, rates.size());
    EXPECT_EQ(48000.0, rates[0].mMinimum);
    EXPECT_EQ(48000.0, rates[0].mMaximum);

    const auto stereo = Get<std::array<UInt32, 2>>(
        2, Address(kAudioDevicePropertyPreferredChannelsForStereo, kOutput));
    // Channels are numbered from 1, so the stereo pair is 1 and 2 rather than 0 and 1.
    EXPECT_EQ(1u, stereo[0]);
    EXPECT_EQ(2u, stereo[1]);

    OSStatus status = 0;
    const auto layout =
        Data(2, Address(kAudioDevicePropertyPreferredChannelLayout, kOutput), 52, status);
    // Must hold before the copies below, which read up to byte 52 of the buffer.
    ASSERT_EQ(52u, layout.size());
    AudioChannelLayout head;
    // Copies just the three 4-byte header fields: tag, bitmap and description count.
    // AudioChannelLayout also declares a first description, which is not filled here, so only
    // header fields of head may be read.
    std::memcpy(&head, layout.data(), 12);
    EXPECT_EQ(UInt32(kAudioChannelLayoutTag_UseChannelDescriptions), head.mChannelLayoutTag);
    EXPECT_EQ(2u, head.mNumberChannelDescriptions);
    AudioChannelDescription second;
    // Skips the 12-byte header and the first 20-byte description, so the copy starts at byte 32
    // and ends at 52.
    std::memcpy(&second, layout.data() + 12 + 20, sizeof(second));
    EXPECT_EQ(UInt32(kAudioChannelLabel_Right), second.mChannelLabel);

    // A second stream in one direction starts after the first one's channels.
    auto next = device->AddStreamAsync(aspl::Direction::Input);
    // The first input stream covers channels 1 and 2, so the next starts at 3. The device is
    // already published, so the new stream still waits for the host, yet its starting channel is
    // set when it is built.
    EXPECT_EQ(3u, next->GetStartingChannel());
}

TEST_F(PropertiesTest, ArraysAreTruncatedToTheBuffer)
{
    // 'ownd' has four IDs; a buffer of two and a half takes two.
    OSStatus status = 0;
    // Ten bytes hold 10 / 4 = 2 whole IDs; the two bytes left over stay unused, and the reported
    // size is 8.
    const auto two = Data(2, Address(kAudioObjectPropertyOwnedObjects), 10, status);
    EXPECT_EQ(kAudioHardwareNoError, status);
    EXPECT_EQ(8u, two.size());
    // Three bytes hold no ID at all, which still succeeds, with an empty result. A single value in
    // a short buffer is an error instead, as the next test shows.
    const auto empty = Data(2, Address(kAudioObjectPropertyOwnedObjects), 3, status);
    EXPECT_EQ(kAudioHardwareNoError, status);
    EXPECT_EQ(0u, empty.size());
}

TEST_F(PropertiesTest, ScalarInTooSmallBufferIsBadPropertySize)
{
    struct Case
    {
        AudioObjectID object;
        AudioObjectPropertySelector selector;
        // Bytes offered to the read; in each case fewer than the property needs.
        UInt32 capacity;
    };
    // Three cases are one byte short (3 of 4, 39 of 40, 51 of 52); the rate and the name get 4 of
    // their 8. The layout ends in a list of descriptions but counts as one value, so it is refused
    // rather than cut like an ID array.
    const Case cases[] = {
        {2, kAudioDevicePropertyTransportType, 3},
        {2, kAudioDevicePropertyNominalSampleRate, 4},
        {2, kAudioObjectPropertyName, 4},
        {3, kAudioStreamPropertyPhysicalFormat, 39},
        {2, kAudioDevicePropertyPreferredChannelLayout, 51},
    };
    for (const Case& c : cases)
    {
        OSStatus status = 0;
        // The layout does not exist in the global scope; asking there would give the
        // unknown-property error and never reach the size check.
        const AudioObjectPropertyScope scope =
            c.selector == kAudioDevicePropertyPreferredChannelLayout ? kInput : kGlobal;
        Data(c.object, Address(c.selector, scope), c.capacity, status);
        EXPECT_EQ(kAudioHardwareBadPropertySizeError, status) << c.selector;
    }
}

TEST_F(PropertiesTest, NullOutputPointersAreTolerated)
{
    const AudioObjectPropertyAddress name = Address(kAudioObjectPropertyName);
    UInt32 size = 0;
    // No data pointer: only the size, and no CF object is created (LeakSanitizer would see it).
    EXPECT_EQ(kAudioHardwareNoError,
              Table().GetPropertyData(ref, 2, 0, &name, 0, nullptr, 8, &size, nullptr));
    // The size of the CFString reference that would have been written, reported although there was
    // nowhere to put it.
    EXPECT_EQ(8u, size);
    // Receives the transport type in the next call, which passes null for the size pointer
    // instead: the value must still be written.
    UInt32 rate = 0;
    const AudioObjectPropertyAddress transport = Address(kAudioDevicePropertyTransportType);
    EXPECT_EQ(kAudioHardwareNoError,
              Table().GetPropertyData(ref, 2, 0, &transport, 0, nullptr, 4, nullptr, &rate));
    EXPECT_EQ(UInt32(kAudioDeviceTransportTypeVirtual), rate);
    // The address is the one pointer here that may not be null, since without it there is no
    // property to answer for.
    EXPECT_EQ(kAudioHardwareIllegalOperationError,
              Table().GetPropertyData(ref, 2, 0, nullptr, 0, nullptr, 4, &size, &rate));
}

// The UID travels in the qualifier and the device ID comes back as the data. The qualifier holds
// the CFString reference itself, so the call gets the address of the variable and the size of a
// pointer.
TEST_F(PropertiesTest, TranslateUIDToDevice)
{
    const AudioObjectPropertyAddress address = Address(kAudioPlugInPropertyTranslateUIDToDevice);
    struct Case
    {
        const char* uid;
        AudioObjectID expected;
    };
    for (const Case& c : {Case{"uid.table", 2}, Case{"uid.other", kAudioObjectUnknown}})
    {
        CFStringRef uid = CFStringCreateWithCString(nullptr, c.uid, kCFStringEncodingUTF8);
        // Starts at a value that neither case expects, so the 0 for an unknown UID has to be
        // written by the call.
        AudioObjectID id = 99;
        UInt32 size = 0;
        EXPECT_EQ(kAudioHardwareNoError, Table().GetPropertyData(ref, 1, 0, &address, sizeof(uid),
                                                                 &uid, sizeof(id), &size, &id));
        // A UID that matches no device is not an error: the status is success and the ID is
        // kAudioObjectUnknown.
        EXPECT_EQ(c.expected, id) << c.uid;
        EXPECT_EQ(sizeof(id), size);
        // The call only borrows the qualifier; the reference made by CFStringCreateWithCString is
        // still the test's to release.
        CFRelease(uid);
    }

    // A hidden device is still found by its UID.
    device->SetIsHidden(true);
    // CFSTR gives a constant string that the test does not own, so unlike the strings above it has
    // no release.
    CFStringRef uid = CFSTR("uid.table");
    // Back to 0, so that the 2 expected below can come only from this call.
    AudioObjectID id = 0;
    UInt32 size = 0;
    EXPECT_EQ(kAudioHardwareNoError, Table().GetPropertyData(ref, 1, 0, &address, sizeof(uid), &uid,
                                                             sizeof(id), &size, &id));
    EXPECT_EQ(2u, id);

    // A qualifier of the wrong size, or one that is not a string, is refused.
    EXPECT_EQ(kAudioHardwareBadPropertySizeError,
              Table().GetPropertyData(ref, 1, 0, &address, 4, &uid, sizeof(id), &size, &id));
    // A CFNumber reference is as wide as a CFString reference and passes the size check, so only a
    // check of the CF type can refuse it. The number's value does not matter.
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &id);
    EXPECT_EQ(kAudioHardwareIllegalOperationError,
              Table().GetPropertyData(ref, 1, 0, &address, sizeof(number), &number, sizeof(id),
                                      &size, &id));
    CFRelease(number);
}

TEST_F(PropertiesTest, SetPropertyErrors)
{
    // Read-only, null data, a short buffer (exactly sized on the heap, so ASan sees an
    // over-read), and a value outside the offered list.
    EXPECT_EQ(kAudioHardwareUnsupportedOperationError,
              Set(2, Address(kAudioDevicePropertyTransportType), UInt32(0)));
    // The nominal rate is settable, so the errors below come from the data that is passed and not
    // from a read-only property.
    const AudioObjectPropertyAddress rate = Address(kAudioDevicePropertyNominalSampleRate);
    EXPECT_EQ(kAudioHardwareIllegalOperationError,
              Table().SetPropertyData(ref, 2, 0, &rate, 0, nullptr, 8, nullptr));
    auto shortBuffer = std::make_unique<UInt8[]>(4);
    EXPECT_EQ(kAudioHardwareBadPropertySizeError,
              Table().SetPropertyData(ref, 2, 0, &rate, 0, nullptr, 4, shortBuffer.get()));
    // Right type and size, but SetUp gave the device 48000 as its only rate, so the value itself
    // is refused.
    EXPECT_EQ(kAudioHardwareIllegalOperationError, Set(2, rate, Float64(44100)));
    // Latency is not a global property, so the error is the unknown property, not the one for a
    // read-only property seen at the top.
    EXPECT_EQ(kAudioHardwareUnknownPropertyError,
              Set(2, Address(kAudioDevicePropertyLatency, kGlobal), UInt32(1)));

    // Starts from the stream's own format, so the bit depth is the only difference and must be
    // what causes the refusal. A format has its own error code, unlike the rate above.
    AudioStreamBasicDescription format = input->GetPhysicalFormat();
    format.mBitsPerChannel = 24;
    EXPECT_EQ(kAudioDeviceUnsupportedFormatError,
              Set(3, Address(kAudioStreamPropertyPhysicalFormat), format));
}

TEST_F(PropertiesTest, SettablePropertiesChangeTheObjects)
{
    // Any non-zero number counts as true: 7 mutes the control, and the value reads back as 1, not
    // 7.
    EXPECT_EQ(kAudioHardwareNoError, Set(5, Address(kAudioBooleanControlPropertyValue), UInt32(7)));
    EXPECT_TRUE(device->GetMuteControlByIndex(kInput, 0)->GetIsMuted());
    EXPECT_EQ(1u, Get<UInt32>(5, Address(kAudioBooleanControlPropertyValue)));
    EXPECT_EQ(1u, host.CountNotified(5, kAudioBooleanControlPropertyValue));

    // The f suffix keeps the value a Float32, the 4-byte type this property has.
    EXPECT_EQ(kAudioHardwareNoError,
              Set(4, Address(kAudioLevelControlPropertyDecibelValue), -48.0f));
    EXPECT_FLOAT_EQ(-48.0f, Get<Float32>(4, Address(kAudioLevelControlPropertyDecibelValue)));
    // Decibels and scalar are two views of one volume: setting -48 dB moves the scalar to 0.25,
    // the same pair the conversion test below uses.
    EXPECT_FLOAT_EQ(0.25f, Get<Float32>(4, Address(kAudioLevelControlPropertyScalarValue)));
    // One write changes both views, so each of the two properties is announced once, whichever of
    // them was set.
    EXPECT_EQ(1u, host.CountNotified(4, kAudioLevelControlPropertyScalarValue));
    EXPECT_EQ(1u, host.CountNotified(4, kAudioLevelControlPropertyDecibelValue));

    // Activity and identifying take effect within the call, with no request to the host; the C++
    // getters see the new values at once.
    EXPECT_EQ(kAudioHardwareNoError, Set(3, Address(kAudioStreamPropertyIsActive), UInt32(0)));
    EXPECT_FALSE(input->GetIsActive());
    EXPECT_EQ(kAudioHardwareNoError, Set(2, Address(kAudioObjectPropertyIdentify), UInt32(1)));
    EXPECT_TRUE(device->GetIsIdentifying());

    // A structural change goes through the host's queue.
    EXPECT_EQ(kAudioHardwareNoError,
              Set(2, Address(kAudioDevicePropertyNominalSampleRate), 48000.0));
    // The device already runs at 48000, yet the request is queued all the same: setting the
    // present rate is not skipped.
    EXPECT_EQ(1u, host.PendingChanges().size());
    // Performs the waiting change, so the test also covers the way from the C setter through the
    // host and back.
    EXPECT_EQ(1u, host.PerformQueued(ref));
}

// The conversion properties use the data buffer both ways: the caller puts in the value to
// convert, and the call overwrites it with the result. Neither call has a qualifier.
TEST_F(PropertiesTest, VolumeConversionsReadTheCallersValue)
{
    const AudioObjectPropertyAddress toDb =
        Address(kAudioLevelControlPropertyConvertScalarToDecibels);
    // Input of the first conversion. The same variable then holds -48 and feeds the second one, so
    // the last check closes the round trip at 0.25.
    Float32 value = 0.25f;
    UInt32 size = 0;
    ASSERT_EQ(kAudioHardwareNoError,
              Table().GetPropertyData(ref, 4, 0, &toDb, 0, nullptr, 4, &size, &value));
    EXPECT_FLOAT_EQ(-48.0f, value);
    const AudioObjectPropertyAddress toScalar =
        Address(kAudioLevelControlPropertyConvertDecibelsToScalar);
    // Takes the -48 left by the first call as its input, so the two conversions must be each
    // other's inverse at this point.
    ASSERT_EQ(kAudioHardwareNoError,
              Table().GetPropertyData(ref, 4, 0, &toScalar, 0, nullptr, 4, &size, &value));
    EXPECT_FLOAT_EQ(0.25f, value);
}

}  // namespace
}  // namespace kittest
