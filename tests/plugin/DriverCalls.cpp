// DriverCalls.cpp: see DriverCalls.hpp.
#include "DriverCalls.hpp"

#include "FakeHost.hpp"

namespace quendrel::test
{

AudioObjectPropertyAddress Address(AudioObjectPropertySelector selector,
                                   AudioObjectPropertyScope scope)
{
    return AudioObjectPropertyAddress{selector, scope, kAudioObjectPropertyElementMain};
}

std::string GetString(AudioServerPlugInDriverRef driver,
                      AudioObjectID object,
                      AudioObjectPropertySelector selector,
                      AudioObjectPropertyScope scope)
{
    const CFStringRef text = Get<CFStringRef>(driver, object, selector, scope);
    EXPECT_NE(nullptr, text) << "object " << object << " selector " << selector;
    if (text == nullptr)
        return {};
    EXPECT_EQ(CFStringGetTypeID(), CFGetTypeID(text));
    std::string result = ToString(text);
    CFRelease(text);
    return result;
}

OSStatus SetReference(AudioServerPlugInDriverRef driver,
                      AudioObjectID object,
                      AudioObjectPropertySelector selector,
                      CFTypeRef value)
{
    const AudioObjectPropertyAddress address = Address(selector);
    return (*driver)->SetPropertyData(driver, object, 0, &address, 0, nullptr, sizeof(value),
                                      &value);
}

OSStatus SetAppPath(AudioServerPlugInDriverRef driver,
                    AudioObjectID object,
                    const std::string& path)
{
    const CFStringRef text =
        CFStringCreateWithCString(kCFAllocatorDefault, path.c_str(), kCFStringEncodingUTF8);
    const OSStatus status = SetReference(driver, object, kAppPathProperty, text);
    CFRelease(text);
    return status;
}

bool HasProperty(AudioServerPlugInDriverRef driver,
                 AudioObjectID object,
                 AudioObjectPropertySelector selector)
{
    const AudioObjectPropertyAddress address = Address(selector);
    return (*driver)->HasProperty(driver, object, 0, &address);
}

std::vector<AudioObjectID> DeviceList(AudioServerPlugInDriverRef driver)
{
    return GetArray<AudioObjectID>(driver, kAudioObjectPlugInObject,
                                   kAudioPlugInPropertyDeviceList);
}

AudioObjectID DeviceByUID(AudioServerPlugInDriverRef driver, const std::string& uid)
{
    const AudioObjectPropertyAddress address = Address(kAudioPlugInPropertyTranslateUIDToDevice);
    const CFStringRef qualifier =
        CFStringCreateWithCString(kCFAllocatorDefault, uid.c_str(), kCFStringEncodingUTF8);
    AudioObjectID device = kAudioObjectUnknown;
    UInt32 size = 0;
    EXPECT_EQ(
        kAudioHardwareNoError,
        (*driver)->GetPropertyData(driver, kAudioObjectPlugInObject, 0, &address, sizeof(qualifier),
                                   &qualifier, sizeof(device), &size, &device));
    CFRelease(qualifier);
    return device;
}

std::vector<std::string> DeviceUIDs(AudioServerPlugInDriverRef driver)
{
    std::vector<std::string> uids;
    for (const AudioObjectID device : DeviceList(driver))
        uids.push_back(GetString(driver, device, kAudioDevicePropertyDeviceUID));
    return uids;
}

AudioObjectID StreamOf(AudioServerPlugInDriverRef driver,
                       AudioObjectID device,
                       AudioObjectPropertyScope scope)
{
    const auto streams =
        GetArray<AudioObjectID>(driver, device, kAudioDevicePropertyStreams, scope);
    EXPECT_EQ(1u, streams.size()) << "device " << device;
    return streams.empty() ? AudioObjectID{kAudioObjectUnknown} : streams.front();
}

AudioObjectID ControlOf(AudioServerPlugInDriverRef driver,
                        AudioObjectID device,
                        AudioClassID classID)
{
    for (const AudioObjectID control :
         GetArray<AudioObjectID>(driver, device, kAudioObjectPropertyControlList))
    {
        if (Get<AudioClassID>(driver, control, kAudioObjectPropertyClass) == classID)
            return control;
    }
    return kAudioObjectUnknown;
}

DeviceIO::DeviceIO(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 clientID)
    : driver_(driver), device_(device), clientID_(clientID)
{
    const UInt32 direction = [&]
    {
        const auto input = GetArray<AudioObjectID>(driver, device, kAudioDevicePropertyStreams,
                                                   kAudioObjectPropertyScopeInput);
        return input.empty() ? 0u : 1u;
    }();
    stream_ =
        StreamOf(driver, device,
                 direction == 1 ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput);
    const AudioServerPlugInClientInfo info = {clientID_, 4242, true, nullptr};
    EXPECT_EQ(kAudioHardwareNoError, (*driver_)->AddDeviceClient(driver_, device_, &info));
    EXPECT_EQ(kAudioHardwareNoError, (*driver_)->StartIO(driver_, device_, clientID_));
}

DeviceIO::~DeviceIO()
{
    EXPECT_EQ(kAudioHardwareNoError, (*driver_)->StopIO(driver_, device_, clientID_));
    const AudioServerPlugInClientInfo info = {clientID_, 4242, true, nullptr};
    EXPECT_EQ(kAudioHardwareNoError, (*driver_)->RemoveDeviceClient(driver_, device_, &info));
}

void DeviceIO::WriteMix(std::vector<float>& frames, double outputSampleTime)
{
    Operation(kAudioServerPlugInIOOperationProcessMix, frames, outputSampleTime);
    Operation(kAudioServerPlugInIOOperationWriteMix, frames, outputSampleTime);
}

void DeviceIO::ReadInput(std::vector<float>& frames, double inputSampleTime)
{
    Operation(kAudioServerPlugInIOOperationReadInput, frames, inputSampleTime);
}

void DeviceIO::Operation(UInt32 operation, std::vector<float>& frames, double sampleTime)
{
    const auto frameCount = static_cast<UInt32>(frames.size() / 2);
    AudioServerPlugInIOCycleInfo cycle = {};
    cycle.mIOCycleCounter = 1;
    cycle.mNominalIOBufferFrameSize = frameCount;
    for (AudioTimeStamp* time : {&cycle.mCurrentTime, &cycle.mInputTime, &cycle.mOutputTime})
    {
        time->mSampleTime = sampleTime;
        time->mRateScalar = 1.0;
        time->mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampRateScalarValid;
    }
    Boolean willDo = false;
    Boolean inPlace = false;
    ASSERT_EQ(kAudioHardwareNoError, (*driver_)->WillDoIOOperation(driver_, device_, clientID_,
                                                                   operation, &willDo, &inPlace));
    ASSERT_TRUE(willDo) << "operation " << operation;
    ASSERT_EQ(kAudioHardwareNoError, (*driver_)->BeginIOOperation(driver_, device_, clientID_,
                                                                  operation, frameCount, &cycle));
    EXPECT_EQ(kAudioHardwareNoError,
              (*driver_)->DoIOOperation(driver_, device_, stream_, clientID_, operation, frameCount,
                                        &cycle, frames.data(), nullptr));
    EXPECT_EQ(kAudioHardwareNoError, (*driver_)->EndIOOperation(driver_, device_, clientID_,
                                                                operation, frameCount, &cycle));
}

}  // namespace quendrel::test
