// DriverCalls.cpp: see DriverCalls.hpp.
#include "DriverCalls.hpp"

#include "core/CfRef.hpp"
#include "plugin/Product.hpp"

namespace quendrel::test
{

halhost::PropertyData ReadChecked(AudioServerPlugInDriverRef driver,
                                  AudioObjectID object,
                                  AudioObjectPropertySelector selector,
                                  AudioObjectPropertyScope scope)
{
    halhost::PropertyData data =
        halhost::PropertyAccess(driver).Read(object, Address(selector, scope));
    EXPECT_EQ(kAudioHardwareNoError, data.Status)
        << "object " << object << " selector " << selector;
    return data;
}

std::string GetString(AudioServerPlugInDriverRef driver,
                      AudioObjectID object,
                      AudioObjectPropertySelector selector,
                      AudioObjectPropertyScope scope)
{
    const auto [status, value] =
        halhost::PropertyAccess(driver).CopyObject(object, Address(selector, scope));
    const halhost::CfRef<CFTypeRef> text(value);
    EXPECT_EQ(kAudioHardwareNoError, status) << "object " << object << " selector " << selector;
    EXPECT_NE(nullptr, text.Get()) << "object " << object << " selector " << selector;
    if (!text)
        return {};
    EXPECT_EQ(CFStringGetTypeID(), CFGetTypeID(text.Get()));
    return halhost::CfStringText(text.Get()).value_or("");
}

OSStatus SetReference(AudioServerPlugInDriverRef driver,
                      AudioObjectID object,
                      AudioObjectPropertySelector selector,
                      CFTypeRef value)
{
    return halhost::PropertyAccess(driver).Write(object, Address(selector), &value, sizeof(value));
}

OSStatus SetAppPath(AudioServerPlugInDriverRef driver,
                    AudioObjectID object,
                    const std::string& path)
{
    const halhost::CfRef<CFStringRef> text = halhost::MakeCfString(path);
    return SetReference(driver, object, product::kAppPathProperty, text.Get());
}

bool HasProperty(AudioServerPlugInDriverRef driver,
                 AudioObjectID object,
                 AudioObjectPropertySelector selector)
{
    return halhost::PropertyAccess(driver).Has(object, Address(selector));
}

std::vector<AudioObjectID> DeviceList(AudioServerPlugInDriverRef driver)
{
    return GetArray<AudioObjectID>(driver, kAudioObjectPlugInObject,
                                   kAudioPlugInPropertyDeviceList);
}

AudioObjectID DeviceByUID(AudioServerPlugInDriverRef driver, const std::string& uid)
{
    return halhost::PropertyAccess(driver).DeviceForUID(uid);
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
    input_ = direction == 1;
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
    if (WillDo(kAudioServerPlugInIOOperationProcessMix))
        Operation(kAudioServerPlugInIOOperationProcessMix, frames, outputSampleTime);
    Operation(kAudioServerPlugInIOOperationWriteMix, frames, outputSampleTime);
}

void DeviceIO::Process(std::vector<float>& frames, double sampleTime)
{
    Operation(input_ ? kAudioServerPlugInIOOperationProcessInput
                     : kAudioServerPlugInIOOperationProcessMix,
              frames, sampleTime);
}

bool DeviceIO::WillDo(UInt32 operation) const
{
    Boolean willDo = false;
    Boolean inPlace = false;
    EXPECT_EQ(kAudioHardwareNoError, (*driver_)->WillDoIOOperation(driver_, device_, clientID_,
                                                                   operation, &willDo, &inPlace));
    return willDo;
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
