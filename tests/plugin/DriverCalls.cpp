// DriverCalls.cpp: see DriverCalls.hpp.
#include "DriverCalls.hpp"

#include <exception>

#include "core/CfRef.hpp"
#include "product/ProductTable.hpp"

namespace quendrel::test
{

halhost::PropertyData ReadChecked(AudioServerPlugInDriverRef driver,
                                  AudioObjectID object,
                                  AudioObjectPropertySelector selector,
                                  AudioObjectPropertyScope scope)
{
    halhost::PropertyData data =
        halhost::PropertyAccess(driver).Read(object, Address(selector, scope));
    // The expectation records a failure without stopping, so the caller still gets whatever bytes
    // came back and has to check their size before using them.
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
    // The copied reference is owned here, and the wrapper releases it on each way out, including
    // the early return for null.
    const halhost::CfRef<CFTypeRef> text(value);
    EXPECT_EQ(kAudioHardwareNoError, status) << "object " << object << " selector " << selector;
    EXPECT_NE(nullptr, text.Get()) << "object " << object << " selector " << selector;
    // CFGetTypeID must not be given null, so the failure already recorded ends in an empty string.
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
    // The property's data is the reference itself, so the address of value and the size of a
    // pointer are passed, not the object's contents.
    return halhost::PropertyAccess(driver).Write(object, Address(selector), &value, sizeof(value));
}

OSStatus SetAppPath(AudioServerPlugInDriverRef driver,
                    AudioObjectID object,
                    const std::string& path)
{
    // The wrapper keeps the string alive until the write has returned; the driver has to retain or
    // copy it to keep it longer.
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
    // Any count but one is a failure, yet the first stream is still returned so that the caller
    // can go on; an empty list gives kAudioObjectUnknown.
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

bool WillDo(AudioServerPlugInDriverRef driver,
            AudioObjectID device,
            UInt32 clientID,
            UInt32 operation)
{
    Boolean willDo = false;
    Boolean inPlace = false;
    EXPECT_EQ(kAudioHardwareNoError,
              (*driver)->WillDoIOOperation(driver, device, clientID, operation, &willDo, &inPlace));
    return willDo;
}

// Plays whatever the test last handed over; a cycle reads it, never the test meanwhile.
class IoAtSampleTime::Source final : public halhost::PlaySource
{
public:
    Source() : PlaySource(halhost::StereoAudio{}) {}
    void Fill(std::int64_t,
              std::uint32_t frames,
              std::uint32_t channels,
              float* out) const noexcept override
    {
        const std::size_t count = static_cast<std::size_t>(frames) * channels;
        // The sample time is ignored: a cycle starts at the first handed-over sample whatever its
        // time. Past the end of the vector, or with none handed over, it plays silence.
        for (std::size_t i = 0; i < count; ++i)
            out[i] = Frames != nullptr && i < Frames->size() ? (*Frames)[i] : 0.0f;
    }
    const std::vector<float>* Frames = nullptr;
};

// Records into whatever the test last handed over.
class IoAtSampleTime::Sink final : public halhost::RecordSink
{
public:
    void Store(std::int64_t,
               std::uint32_t frames,
               std::uint32_t channels,
               const float* in) noexcept override
    {
        const std::size_t count = static_cast<std::size_t>(frames) * channels;
        // Samples beyond the vector's size are dropped, and with no vector set nothing is stored.
        for (std::size_t i = 0; Frames != nullptr && i < count && i < Frames->size(); ++i)
            (*Frames)[i] = in[i];
    }
    std::vector<float>* Frames = nullptr;
};

IoAtSampleTime::IoAtSampleTime(AudioServerPlugInDriverRef driver,
                               AudioObjectID device,
                               UInt32 clientID,
                               UInt32 cycleFrames)
    : cycleFrames_(cycleFrames),
      source_(std::make_shared<Source>()),
      sink_(std::make_shared<Sink>())
{
    const halhost::DeviceNode node =
        halhost::EnumerateDevice(halhost::PropertyAccess(driver), device);
    try
    {
        // With both offsets zero, a cycle at N reads input at N - B and writes output at N + B,
        // which the sums in WriteMix and ReadInput rely on.
        io_ = std::make_unique<halhost::DeviceIo>(driver, node,
                                                  halhost::CycleGeometry{cycleFrames, 0, 0});
        // The client gets a sink or a source, not both: a device with input only records, any
        // other only plays.
        if (node.HasInput())
            io_->AddClient(clientID, nullptr, sink_);
        else
            io_->AddClient(clientID, source_, nullptr);
        io_->Start();
    }
    catch (const std::exception& e)
    {
        // The test carries on with a recorded failure; io_ may be left null or not running, which
        // is why Cycle checks for both before using it.
        ADD_FAILURE() << "device " << device << ": " << e.what();
    }
}

IoAtSampleTime::~IoAtSampleTime()
{
    if (io_)
        io_->Stop();
}

void IoAtSampleTime::WriteMix(const std::vector<float>& frames, double outputSampleTime)
{
    ASSERT_EQ(2u * cycleFrames_, frames.size());
    source_->Frames = &frames;
    // For output at 4096 with 512 frames the cycle starts at 3584, since 3584 + 512 = 4096.
    Cycle(outputSampleTime - cycleFrames_);  // output at N + B
    // Clearing the pointer keeps a later cycle from reading the caller's vector after it may be
    // gone.
    source_->Frames = nullptr;
}

void IoAtSampleTime::ReadInput(std::vector<float>& frames, double inputSampleTime)
{
    ASSERT_EQ(2u * cycleFrames_, frames.size());
    sink_->Frames = &frames;
    // The sum runs the other way: to read at 4096 the cycle starts at 4608, since 4608 - 512 =
    // 4096.
    Cycle(inputSampleTime + cycleFrames_);  // input at N - B
    sink_->Frames = nullptr;
}

void IoAtSampleTime::Cycle(double firstCycleSample)
{
    ASSERT_TRUE(io_ && io_->Active());
    // Priming places the next cycle at the chosen sample time, so it has to come before each
    // RunCycle.
    io_->PrimeAt(firstCycleSample, cycleFrames_);
    io_->RunCycle();
}

}  // namespace quendrel::test
