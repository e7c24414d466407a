// DriverCalls: a host's calls into a driver through its C interface, for tests: property reads
// and writes (through the host's own PropertyAccess: size first, then data), device lookup,
// and IO cycles at chosen sample times (through the host's own DeviceIo). Every CF object received
// is released here; failures are reported as test failures.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <CoreAudio/AudioServerPlugIn.h>
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include "io/DeviceIo.hpp"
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

// The device's answer to WillDoIOOperation for `operation` and this client.
bool WillDo(AudioServerPlugInDriverRef driver,
            AudioObjectID device,
            UInt32 clientID,
            UInt32 operation);

// One device's IO at chosen sample times, through the host's DeviceIo: one client (added and
// started on construction, stopped and removed on destruction) and one whole cycle of
// `cycleFrames` frames per call, zero time stamp first, with no safety offsets.
class IoAtSampleTime
{
public:
    IoAtSampleTime(AudioServerPlugInDriverRef driver,
                   AudioObjectID device,
                   UInt32 clientID,
                   UInt32 cycleFrames = 512);
    ~IoAtSampleTime();
    IoAtSampleTime(const IoAtSampleTime&) = delete;
    IoAtSampleTime& operator=(const IoAtSampleTime&) = delete;

    // An output device's cycle whose output starts at the sample time: `frames` (cycleFrames ×
    // 2 floats) is what the client plays. Allocates nothing.
    void WriteMix(const std::vector<float>& frames, double outputSampleTime);
    // An input device's cycle whose input starts at the sample time: `frames` (cycleFrames × 2
    // floats) receives what the client records. Allocates nothing.
    void ReadInput(std::vector<float>& frames, double inputSampleTime);

private:
    class Source;
    class Sink;

    void Cycle(double firstCycleSample);

    UInt32 cycleFrames_;
    std::shared_ptr<Source> source_;
    std::shared_ptr<Sink> sink_;
    std::unique_ptr<halhost::DeviceIo> io_;
};

}  // namespace quendrel::test
