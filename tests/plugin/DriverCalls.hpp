// DriverCalls: a host's calls into a driver through its C interface, for tests: property reads
// and writes (through the host's own PropertyAccess: size first, then data), device lookup,
// and one IO cycle's operations. Every CF object received is released here; failures are
// reported as test failures.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <CoreAudio/AudioServerPlugIn.h>
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include "props/PropertyAccess.hpp"

namespace quendrel::test
{

using halhost::Address;

// A property's bytes, size first and then data; a failed read is a test failure.
halhost::PropertyData ReadChecked(AudioServerPlugInDriverRef driver,
                                  AudioObjectID object,
                                  AudioObjectPropertySelector selector,
                                  AudioObjectPropertyScope scope);

// A fixed-size property value; a failed read is a test failure and gives T{}.
template <typename T>
T Get(AudioServerPlugInDriverRef driver,
      AudioObjectID object,
      AudioObjectPropertySelector selector,
      AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal)
{
    const halhost::PropertyData data = ReadChecked(driver, object, selector, scope);
    EXPECT_EQ(sizeof(T), data.Bytes.size()) << "object " << object << " selector " << selector;
    T value{};
    if (data.Bytes.size() >= sizeof(T))
        std::memcpy(&value, data.Bytes.data(), sizeof(T));
    return value;
}

// An array property.
template <typename T>
std::vector<T> GetArray(AudioServerPlugInDriverRef driver,
                        AudioObjectID object,
                        AudioObjectPropertySelector selector,
                        AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal)
{
    const halhost::PropertyData data = ReadChecked(driver, object, selector, scope);
    std::vector<T> values(data.Bytes.size() / sizeof(T));
    if (!values.empty())
        std::memcpy(values.data(), data.Bytes.data(), values.size() * sizeof(T));
    return values;
}

// A CFString property as text; a NULL string is a test failure.
std::string GetString(AudioServerPlugInDriverRef driver,
                      AudioObjectID object,
                      AudioObjectPropertySelector selector,
                      AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal);

// Writes a property whose value is a CF reference (the driver borrows it).
OSStatus SetReference(AudioServerPlugInDriverRef driver,
                      AudioObjectID object,
                      AudioObjectPropertySelector selector,
                      CFTypeRef value);

// Writes the companion path property with a CFString made from the text.
OSStatus SetAppPath(AudioServerPlugInDriverRef driver,
                    AudioObjectID object,
                    const std::string& path);

bool HasProperty(AudioServerPlugInDriverRef driver,
                 AudioObjectID object,
                 AudioObjectPropertySelector selector);

std::vector<AudioObjectID> DeviceList(AudioServerPlugInDriverRef driver);
// The device with this UID ('uidd'), or kAudioObjectUnknown.
AudioObjectID DeviceByUID(AudioServerPlugInDriverRef driver, const std::string& uid);
std::vector<std::string> DeviceUIDs(AudioServerPlugInDriverRef driver);

// The one stream of a device in its direction's scope.
AudioObjectID StreamOf(AudioServerPlugInDriverRef driver,
                       AudioObjectID device,
                       AudioObjectPropertyScope scope);

// A control of the class among the device's controls, or kAudioObjectUnknown.
AudioObjectID ControlOf(AudioServerPlugInDriverRef driver,
                        AudioObjectID device,
                        AudioClassID classID);

// One device's IO as the audio server runs it: a client, StartIO, and the operations of a cycle.
class DeviceIO
{
public:
    DeviceIO(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 clientID);
    ~DeviceIO();  // StopIO and the client's removal
    DeviceIO(const DeviceIO&) = delete;
    DeviceIO& operator=(const DeviceIO&) = delete;

    // ProcessMix (when the device accepts it, as the host asks) then WriteMix of frames × 2
    // floats at the output sample time.
    void WriteMix(std::vector<float>& frames, double outputSampleTime);
    // The device's own processing of frames × 2 floats in place (volume and mute): ProcessMix on
    // an output device, ProcessInput on an input one; fails the test when declined.
    void Process(std::vector<float>& frames, double sampleTime);
    // Whether the device answers that it will do `operation` for this client.
    bool WillDo(UInt32 operation) const;
    // ReadInput of frames × 2 floats at the input sample time (no processing afterwards).
    void ReadInput(std::vector<float>& frames, double inputSampleTime);

private:
    void Operation(UInt32 operation, std::vector<float>& frames, double sampleTime);

    AudioServerPlugInDriverRef driver_;
    AudioObjectID device_;
    AudioObjectID stream_;
    UInt32 clientID_;
    bool input_ = false;
};

}  // namespace quendrel::test
