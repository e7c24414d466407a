// IOTest.cpp: WillDoIOOperation answers, DoIOOperation routing and default processing, the
// default zero time stamp on a virtual host clock, and StartIO/StopIO counting.
#include "KitFixture.hpp"

#include <standin/HostClock.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace kittest
{
namespace
{

// Exercises the IO side of a device: which operations it claims, what it does to sample buffers,
// which handler method an operation reaches, and how time stamps and the running count move.
// Buffers are built by hand, sent through the function table and compared with values worked out
// in the test. Volume and mute are also set directly on control objects, and host time comes from
// a clock that stands still until a test moves it. This frame count is shared by the cycle record
// and the DoIOOperation helper, so buffers passed to that helper must hold at least this many
// frames.
constexpr UInt32 kFrames = 8;

// Input and output times are separate arguments so that a test can tell which one an operation was
// given; the remaining time fields stay zero.
AudioServerPlugInIOCycleInfo Cycle(Float64 inputTime, Float64 outputTime)
{
    AudioServerPlugInIOCycleInfo cycle = {};
    cycle.mIOCycleCounter = 1;
    cycle.mNominalIOBufferFrameSize = kFrames;
    cycle.mInputTime.mSampleTime = inputTime;
    cycle.mOutputTime.mSampleTime = outputTime;
    return cycle;
}

// Interleaved 32-bit float stereo: 2 channels of 4 bytes make 8 bytes per frame, so a buffer of 8
// frames is 64 bytes or 16 samples. Volume processing works on floats, while the default stream
// format is 16-bit.
aspl::StreamParameters FloatStream(aspl::Direction dir)
{
    aspl::StreamParameters params;
    params.Direction = dir;
    params.Format = {
        48000, kAudioFormatLinearPCM, kAudioFormatFlagsNativeFloatPacked, 8, 1, 8, 2, 32, 0};
    return params;
}

class IOTest : public KitFixture
{
protected:
    // Sends one operation for kFrames frames with no secondary buffer. The default client 1 need
    // not be registered: several tests use it without adding any client.
    OSStatus Do(const std::shared_ptr<aspl::Device>& device,
                AudioObjectID stream,
                UInt32 op,
                void* buffer,
                const AudioServerPlugInIOCycleInfo& cycle,
                UInt32 client = 1)
    {
        return Table().DoIOOperation(ref, device->GetID(), stream, client, op, kFrames, &cycle,
                                     buffer, nullptr);
    }
};

TEST_F(IOTest, WillDoAnswersFollowTheDeviceShape)
{
    struct Shape
    {
        const char* what;
        bool input;
        bool output;
        bool mixing;
    };
    // Lists the conversion, thread and cycle operations too, so that claiming an operation the
    // device has no work for is caught as well.
    const UInt32 ops[] = {
        kAudioServerPlugInIOOperationThread,       kAudioServerPlugInIOOperationCycle,
        kAudioServerPlugInIOOperationReadInput,    kAudioServerPlugInIOOperationConvertInput,
        kAudioServerPlugInIOOperationProcessInput, kAudioServerPlugInIOOperationProcessOutput,
        kAudioServerPlugInIOOperationMixOutput,    kAudioServerPlugInIOOperationProcessMix,
        kAudioServerPlugInIOOperationConvertMix,   kAudioServerPlugInIOOperationWriteMix,
    };
    const Shape shapes[] = {
        {"no streams", false, false, true},   {"input", true, false, true},
        {"output mixing", false, true, true}, {"output not mixing", false, true, false},
        {"duplex", true, true, true},
    };
    for (const Shape& shape : shapes)
    {
        // A new device for each shape keeps the streams of one case out of the next.
        aspl::DeviceParameters params;
        params.EnableMixing = shape.mixing;
        auto device = MakeDevice(params);
        if (shape.input)
            device->AddStreamAsync(aspl::Direction::Input);
        if (shape.output)
            device->AddStreamAsync(aspl::Direction::Output);
        for (UInt32 op : ops)
        {
            // Operations not matched below stay false for every shape. Input operations depend on
            // an input stream alone; output ones also depend on mixing. With mixing on, the device
            // takes the finished mix (ProcessMix, WriteMix); with it off, it takes MixOutput
            // instead. Thus the output shape without mixing answers yes to MixOutput only.
            bool expected = false;
            if (op == kAudioServerPlugInIOOperationReadInput ||
                op == kAudioServerPlugInIOOperationProcessInput)
                expected = shape.input;
            if (op == kAudioServerPlugInIOOperationMixOutput)
                expected = shape.output && !shape.mixing;
            if (op == kAudioServerPlugInIOOperationProcessMix ||
                op == kAudioServerPlugInIOOperationWriteMix)
                expected = shape.output && shape.mixing;
            // Neither true nor false as the API writes them: an answer left unwritten would read
            // as true and fail wherever false is expected.
            Boolean willDo = 2, inPlace = 2;
            ASSERT_EQ(kAudioHardwareNoError,
                      Table().WillDoIOOperation(ref, device->GetID(), 1, op, &willDo, &inPlace));
            EXPECT_EQ(expected, bool(willDo)) << shape.what << " op " << op;
            EXPECT_TRUE(inPlace) << shape.what;
        }
    }
}

TEST_F(IOTest, DefaultReadInputGivesZerosOfThePhysicalSize)
{
    auto device = MakeDevice();
    auto stream = device->AddStreamAsync(aspl::Direction::Input);  // 16-bit stereo: 4 bytes
    // 8 frames of 4 bytes are 32 bytes to be zeroed; the 4 extra bytes are a guard that must keep
    // the fill value.
    std::vector<UInt8> buffer(kFrames * 4 + 4, 0xAB);
    const auto cycle = Cycle(0, 0);
    ASSERT_EQ(
        kAudioHardwareNoError,
        Do(device, stream->GetID(), kAudioServerPlugInIOOperationReadInput, buffer.data(), cycle));
    for (UInt32 i = 0; i < kFrames * 4; ++i)
        ASSERT_EQ(0, buffer[i]) << i;
    EXPECT_EQ(0xAB, buffer[kFrames * 4]) << "nothing beyond frames x bytes per frame";
}

TEST_F(IOTest, ProcessingAppliesVolumeThenMuteAndClamps)
{
    auto device = MakeDevice();
    // Each stream gets its own volume and mute control in its own scope, so changing the output
    // controls must leave the input stream alone.
    auto input = device->AddStreamWithControlsAsync(FloatStream(aspl::Direction::Input));
    auto output = device->AddStreamWithControlsAsync(FloatStream(aspl::Direction::Output));
    auto volume = device->GetVolumeControlByIndex(kAudioObjectPropertyScopeOutput, 0);
    auto mute = device->GetMuteControlByIndex(kAudioObjectPropertyScopeOutput, 0);
    ASSERT_TRUE(volume && mute);
    EXPECT_EQ(1u, device->GetVolumeControlCount(kAudioObjectPropertyScopeInput));

    // 0.5 is quantised to raw 68 of 96: (68/96)^2.
    ASSERT_EQ(kAudioHardwareNoError, volume->SetScalarValue(0.5f));
    // The curve is quadratic: the square root of 0.5 is 0.7071, times 96 is 67.9, rounded to raw
    // 68. Read back, that gives 0.50174 and not 0.5, so expected samples use this factor.
    const Float32 scalar = (68.0f / 96.0f) * (68.0f / 96.0f);
    EXPECT_EQ(68, volume->GetRawValue());
    EXPECT_NEAR(0.50174f, volume->GetScalarValue(), 1e-5);

    // Values on both sides of the limit after scaling: 1.9 becomes 0.953 and passes, while 2.0
    // becomes 1.0035 and 3.0 becomes 1.505, and both are cut to 1. The pairs with opposite signs
    // check the lower limit as well.
    const Float32 source[kFrames * 2] = {0.5f, -0.5f, 1.0f, -1.0f, 1.9f, -1.9f, 0.0f,  0.25f,
                                         3.0f, -3.0f, 0.1f, -0.1f, 1.5f, 2.0f,  -2.0f, 0.75f};
    const auto cycle = Cycle(0, 0);
    for (UInt32 op :
         {kAudioServerPlugInIOOperationProcessMix, kAudioServerPlugInIOOperationMixOutput})
    {
        Float32 samples[kFrames * 2];
        // Processing overwrites the buffer in place, so each operation needs a fresh copy of the
        // source.
        std::memcpy(samples, source, sizeof(samples));
        ASSERT_EQ(kAudioHardwareNoError, Do(device, output->GetID(), op, samples, cycle));
        for (UInt32 i = 0; i < kFrames * 2; ++i)
            EXPECT_FLOAT_EQ(std::clamp(source[i] * scalar, -1.0f, 1.0f), samples[i])
                << op << " " << i;
    }

    // The input stream has its own controls, still at full volume: clamping only.
    Float32 samples[kFrames * 2];
    std::memcpy(samples, source, sizeof(samples));
    ASSERT_EQ(kAudioHardwareNoError, Do(device, input->GetID(),
                                        kAudioServerPlugInIOOperationProcessInput, samples, cycle));
    for (UInt32 i = 0; i < kFrames * 2; ++i)
        EXPECT_FLOAT_EQ(std::clamp(source[i], -1.0f, 1.0f), samples[i]) << i;

    // Mute wins over volume: even the samples that were clamped before must come out as zero.
    ASSERT_EQ(kAudioHardwareNoError, mute->SetIsMuted(true));
    std::memcpy(samples, source, sizeof(samples));
    ASSERT_EQ(kAudioHardwareNoError,
              Do(device, output->GetID(), kAudioServerPlugInIOOperationProcessMix, samples, cycle));
    for (Float32 sample : samples)
        EXPECT_EQ(0.0f, sample);
}

TEST_F(IOTest, VolumeCurveAndClamping)
{
    // The control is used on its own, without a device, since only its conversions matter here.
    auto control = std::make_shared<aspl::VolumeControl>(context);
    struct Case
    {
        Float32 set;
        SInt32 raw;
    };
    // Settings outside 0 to 1 are pulled to the nearest end, so 2.0 gives raw 96 and -1.0 gives
    // raw 0. For 0.25 the square root is 0.5, hence raw 48.
    for (const Case& c : {Case{0.5f, 68}, Case{1.0f, 96}, Case{0.0f, 0}, Case{2.0f, 96},
                          Case{-1.0f, 0}, Case{0.25f, 48}})
    {
        control->SetScalarValue(c.set);
        EXPECT_EQ(c.raw, control->GetRawValue()) << c.set;
        const Float32 fraction = c.raw / 96.0f;
        EXPECT_FLOAT_EQ(fraction * fraction, control->GetScalarValue()) << c.set;
        // Decibels run linearly over the raw steps, one dB per step here: raw 68 is -28 dB and raw
        // 48 is -48 dB.
        EXPECT_FLOAT_EQ(-96.0f + 96.0f * fraction, control->GetDecibelValue()) << c.set;
    }
    // A span of 30 dB or less is linear.
    aspl::VolumeControlParameters narrow;
    // The span is now 20 dB, so 0.5 maps straight to raw 48 of 96, where the curved control above
    // needed 68.
    narrow.MinDecibelVolume = -20.0f;
    auto linear = std::make_shared<aspl::VolumeControl>(context, narrow);
    linear->SetScalarValue(0.5f);
    EXPECT_EQ(48, linear->GetRawValue());
    EXPECT_FLOAT_EQ(0.5f, linear->GetScalarValue());
}

// Processing gives exactly clamp(sample × scalar, -1, 1) for every sample, in the vector part
// and the tail alike, at full, fractional and zero volume (where ±inf × 0 is NaN).
TEST_F(IOTest, ProcessingIsBitExactClampOfTheScaledSample)
{
    const Float32 inf = std::numeric_limits<Float32>::infinity();
    const Float32 nan = std::numeric_limits<Float32>::quiet_NaN();
    // Mixes ordinary values with the awkward ones: signed zeros, infinities, NaN, the smallest
    // subnormals and a value just over the limit. There are 19, so a loop taking four at a time
    // leaves a tail of three.
    const std::vector<Float32> source = {0.5f,  -0.5f, 1.0f,    -1.0f, 1.9f,   -1.9f,   0.0f,
                                         -0.0f, inf,   -inf,    nan,   1e-45f, -1e-45f, 3.0f,
                                         0.1f,  -0.3f, 1.0001f, -2.0f, 0.75f};
    auto control = std::make_shared<aspl::VolumeControl>(context);
    // Raw 96 is a factor of 1 and raw 0 a factor of 0; raw 1 gives (1/96) squared, about 0.0001,
    // small enough to turn the subnormals into signed zeros.
    for (SInt32 raw : {96, 68, 1, 0})
    {
        control->SetRawValue(raw);
        const Float32 scalar = control->GetScalarValue();
        // For a vector width of four, 12 and 4 leave no tail, 3 is all tail, and 0 must touch
        // nothing, since the data pointer of an empty vector may be null.
        for (size_t count : {source.size(), size_t(12), size_t(4), size_t(3), size_t(0)})
        {
            std::vector<Float32> samples(source.begin(), source.begin() + count);
            control->ApplyProcessing(samples.data(), UInt32(count), 1);
            for (size_t i = 0; i < count; ++i)
            {
                // std::clamp returns NaN unchanged because both of its comparisons are false, so
                // NaN must come through processing as NaN and not as a limit value.
                const Float32 want = std::clamp(source[i] * scalar, -1.0f, 1.0f);
                if (std::isnan(want))
                    EXPECT_TRUE(std::isnan(samples[i])) << raw << " " << i;
                else
                    EXPECT_EQ(std::bit_cast<UInt32>(want), std::bit_cast<UInt32>(samples[i]))
                        << raw << " " << i << ": " << want << " vs " << samples[i];
            }
        }
    }
}

// Logs calls in order of arrival without touching the buffers. The log has no lock, so calls must
// come from one thread, as they do when a test drives the table itself.
class RecordingIO : public aspl::IORequestHandler
{
public:
    void OnReadClientInput(const std::shared_ptr<aspl::Client>& client,
                           const std::shared_ptr<aspl::Stream>& stream,
                           Float64 zeroTimestamp,
                           Float64 timestamp,
                           void*,
                           UInt32 bytesCount) override
    {
        Record("read", client, stream, zeroTimestamp, timestamp, bytesCount);
    }
    void OnWriteMixedOutput(const std::shared_ptr<aspl::Stream>& stream,
                            Float64 zeroTimestamp,
                            Float64 timestamp,
                            const void*,
                            UInt32 bytesCount) override
    {
        Record("write", nullptr, stream, zeroTimestamp, timestamp, bytesCount);
    }
    void OnWriteClientOutput(const std::shared_ptr<aspl::Client>& client,
                             const std::shared_ptr<aspl::Stream>& stream,
                             Float64 zeroTimestamp,
                             Float64 timestamp,
                             const Float32*,
                             UInt32 frameCount,
                             UInt32 channelCount) override
    {
        // This count is in samples, whereas the other two methods log bytes: 8 stereo frames give
        // 16 here and 64 there for float data.
        Record("client", client, stream, zeroTimestamp, timestamp, frameCount * channelCount);
    }

    struct Call
    {
        std::string what;
        UInt32 clientID;
        AudioObjectID streamID;
        Float64 zts;
        Float64 time;
        UInt32 count;
    };
    std::vector<Call> calls;

private:
    void Record(const char* what,
                const std::shared_ptr<aspl::Client>& client,
                const std::shared_ptr<aspl::Stream>& stream,
                Float64 zts,
                Float64 time,
                UInt32 count)
    {
        // Mixed output belongs to no client and is logged with ID 0. The stream, unlike the
        // client, must not be null.
        calls.push_back(
            {what, client ? client->GetClientID() : 0, stream->GetID(), zts, time, count});
    }
};

TEST_F(IOTest, DoIOOperationRoutesToTheHandlerWithCycleTimes)
{
    aspl::DeviceParameters params;
    // Mixing is off so that MixOutput carries the samples of a single client and reaches
    // OnWriteClientOutput.
    params.EnableMixing = false;
    auto device = MakeDevice(params);
    auto input = device->AddStreamAsync(FloatStream(aspl::Direction::Input));
    auto output = device->AddStreamAsync(FloatStream(aspl::Direction::Output));
    auto io = std::make_shared<RecordingIO>();
    device->SetIOHandler(io);
    EXPECT_EQ(io.get(), device->GetIOHandler());
    // The client has to be registered first, because the handler receives a client object and the
    // log reads its ID.
    AudioServerPlugInClientInfo info = {5, 0, true, nullptr};
    ASSERT_EQ(kAudioHardwareNoError, Table().AddDeviceClient(ref, device->GetID(), &info));

    std::vector<Float32> buffer(kFrames * 2);
    // Two different times show which one is passed on: reads get the input time 100, both kinds of
    // write get the output time 900.
    const auto cycle = Cycle(100, 900);
    ASSERT_EQ(kAudioHardwareNoError,
              Do(device, input->GetID(), kAudioServerPlugInIOOperationReadInput, buffer.data(),
                 cycle, 5));
    ASSERT_EQ(kAudioHardwareNoError,
              Do(device, output->GetID(), kAudioServerPlugInIOOperationWriteMix, buffer.data(),
                 cycle, 0));
    ASSERT_EQ(kAudioHardwareNoError,
              Do(device, output->GetID(), kAudioServerPlugInIOOperationMixOutput, buffer.data(),
                 cycle, 5));
    // Operations the device does not do are accepted and route nowhere.
    ASSERT_EQ(kAudioHardwareNoError,
              Do(device, output->GetID(), kAudioServerPlugInIOOperationConvertMix, buffer.data(),
                 cycle, 5));

    ASSERT_EQ(3u, io->calls.size());
    EXPECT_EQ("read", io->calls[0].what);
    EXPECT_EQ(5u, io->calls[0].clientID);
    EXPECT_EQ(input->GetID(), io->calls[0].streamID);
    EXPECT_EQ(100.0, io->calls[0].time);
    EXPECT_EQ(kFrames * 8, io->calls[0].count);
    EXPECT_EQ("write", io->calls[1].what);
    EXPECT_EQ(900.0, io->calls[1].time);
    EXPECT_EQ(kFrames * 8, io->calls[1].count);
    EXPECT_EQ("client", io->calls[2].what);
    EXPECT_EQ(5u, io->calls[2].clientID);
    EXPECT_EQ(900.0, io->calls[2].time);

    // Unknown stream, a stream of another device, no buffer, no cycle: refused, no call.
    auto other = MakeDevice();
    // This stream has a valid ID, but its owner is another device, so looking up the ID alone
    // would not be enough to refuse it.
    auto foreign = other->AddStreamAsync(aspl::Direction::Input);
    EXPECT_EQ(kAudioHardwareIllegalOperationError,
              Do(device, 999, kAudioServerPlugInIOOperationReadInput, buffer.data(), cycle));
    EXPECT_EQ(
        kAudioHardwareIllegalOperationError,
        Do(device, foreign->GetID(), kAudioServerPlugInIOOperationReadInput, buffer.data(), cycle));
    EXPECT_EQ(kAudioHardwareIllegalOperationError,
              Do(device, input->GetID(), kAudioServerPlugInIOOperationReadInput, nullptr, cycle));
    EXPECT_EQ(kAudioHardwareIllegalOperationError,
              Table().DoIOOperation(ref, device->GetID(), input->GetID(), 5,
                                    kAudioServerPlugInIOOperationReadInput, kFrames, nullptr,
                                    buffer.data(), nullptr));
    EXPECT_EQ(3u, io->calls.size());

    // A null handler restores the default one.
    device->SetIOHandler(std::shared_ptr<aspl::IORequestHandler>());
    EXPECT_NE(nullptr, device->GetIOHandler());
    EXPECT_NE(io.get(), device->GetIOHandler());
}

// A virtual host clock the test advances by hand.
class VirtualClock
{
public:
    // Installs itself as the host clock, handing over its own address. The atomic member makes the
    // class neither copyable nor movable, so that address holds until the destructor takes the
    // clock out again.
    VirtualClock(UInt32 numer, UInt32 denom)
    {
        StandInHostClock clock = {&Now, this, numer, denom};
        StandInSetHostClock(&clock);
    }
    ~VirtualClock() { StandInSetHostClock(nullptr); }
    // Starts above zero so that a time stamp anchored at 0 instead of at the start time would be
    // noticed.
    std::atomic<uint64_t> ticks{1000};

private:
    // The clock interface takes a plain function, so the object comes back as an untyped pointer.
    static uint64_t Now(void* self) { return static_cast<VirtualClock*>(self)->ticks.load(); }
};

TEST_F(IOTest, DefaultZeroTimeStampAdvancesOnePeriodPerCall)
{
    struct Timebase
    {
        UInt32 numer, denom;
        Float64 ticksPerFrame;
    };
    // With 1/1 a tick is one nanosecond, giving 20833.33 ticks per frame. With 125/3 a tick is
    // 41.67 ns, or 24 million ticks per second, giving exactly 500. The first case tests rounding,
    // the second the conversion of units.
    for (const Timebase& tb : {Timebase{1, 1, 1e9 / 48000}, Timebase{125, 3, 500.0}})
    {
        // Installed before the device exists and destroyed after it, so the device never outlives
        // the clock it is tested with.
        VirtualClock clock(tb.numer, tb.denom);
        aspl::DeviceParameters params;
        params.SampleRate = 48000;
        params.ZeroTimeStampPeriod = 512;
        auto device = MakeDevice(params);
        const AudioObjectID id = device->GetID();
        ASSERT_EQ(kAudioHardwareNoError, Table().StartIO(ref, id, 1));
        // Time moves only when the test sets it, so this is the tick at which StartIO ran. At 500
        // ticks per frame, one period of 512 frames is 256000 ticks.
        const UInt64 anchor = clock.ticks.load();
        const Float64 period = 512 * tb.ticksPerFrame;

        // Results go out through references because ASSERT_EQ needs a function returning void. A
        // failed assertion leaves only this lambda, not the test.
        auto zts = [&](Float64& sample, UInt64& hostTime)
        {
            UInt64 seed = 0;
            ASSERT_EQ(kAudioHardwareNoError,
                      Table().GetZeroTimeStamp(ref, id, 1, &sample, &hostTime, &seed));
            EXPECT_EQ(1u, seed);
        };
        Float64 sample = -1;
        UInt64 hostTime = 0;
        zts(sample, hostTime);
        EXPECT_EQ(0.0, sample);
        EXPECT_EQ(anchor, hostTime);

        // Just short of one period: unchanged. Three periods later: one step per call.
        clock.ticks = anchor + UInt64(period) - 1;
        zts(sample, hostTime);
        EXPECT_EQ(0.0, sample);
        // The extra tick makes up for the fraction cut off by the conversion, so that three
        // periods have surely passed. Three calls catch up one period each, and the fourth finds
        // nothing left to advance.
        clock.ticks = anchor + UInt64(3 * period) + 1;
        for (Float64 expected : {512.0, 1024.0, 1536.0, 1536.0})
        {
            zts(sample, hostTime);
            EXPECT_EQ(expected, sample) << tb.numer;
            // Host time is derived from the anchor and the total sample time, not by adding up
            // rounded periods. At 20833.33 ticks per frame, two periods are 21333333 ticks, while
            // twice the truncated 10666666 would be one short.
            EXPECT_EQ(anchor + UInt64(expected * tb.ticksPerFrame), hostTime) << tb.numer;
        }
        ASSERT_EQ(kAudioHardwareNoError, Table().StopIO(ref, id, 1));
    }
}

TEST_F(IOTest, StartAndStopAreCountedAndNotifyOnce)
{
    auto device = MakeDevice();
    plugin->AddDevice(device);
    // Without a host in the context there would be nobody to notify, and the counts below would
    // stay at zero.
    ASSERT_EQ(kAudioHardwareNoError, Initialize());
    const AudioObjectID id = device->GetID();
    EXPECT_EQ(kAudioHardwareNoError, Table().StartIO(ref, id, 1));
    EXPECT_EQ(kAudioHardwareNoError, Table().StartIO(ref, id, 2));
    EXPECT_TRUE(device->GetIsRunning());
    EXPECT_EQ(1u, Get<UInt32>(id, Address(kAudioDevicePropertyDeviceIsRunning)));
    // Only the step from 0 to 1 and the step back to 0 are announced. Two starts give one
    // notification, and stopping client 2 adds none, so the total after both stops is 2.
    EXPECT_EQ(1u, host.CountNotified(id, kAudioDevicePropertyDeviceIsRunning));
    EXPECT_EQ(kAudioHardwareNoError, Table().StopIO(ref, id, 2));
    EXPECT_TRUE(device->GetIsRunning());
    EXPECT_EQ(kAudioHardwareNoError, Table().StopIO(ref, id, 1));
    EXPECT_FALSE(device->GetIsRunning());
    EXPECT_EQ(2u, host.CountNotified(id, kAudioDevicePropertyDeviceIsRunning));
    // An unbalanced stop does not wrap the count round.
    EXPECT_EQ(kAudioHardwareNotRunningError, Table().StopIO(ref, id, 1));
    EXPECT_FALSE(device->GetIsRunning());
}

}  // namespace
}  // namespace kittest
