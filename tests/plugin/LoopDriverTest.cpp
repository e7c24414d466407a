// MakeLoopDriver with injected host time and options: what the assembly reads of the host
// clock, the one timeline of all four devices, the ring handlers, and a driver without the
// presence watcher.

#include <gtest/gtest.h>

#include <aspl/Driver.hpp>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <CoreAudio/AudioServerPlugIn.h>
#include <standin/HostClock.h>

#include "DriverCalls.hpp"
#include "FailingAllocator.hpp"
#include "SystemLog.hpp"
#include "loop/LoopClock.hpp"
#include "loop/LoopRing.hpp"
#include "plugin/LoopDriver.hpp"
#include "product/ProductTable.hpp"
#include "session/LocalHost.hpp"

namespace quendrel::test
{
namespace
{

// The tests build a real driver on a clock they move by hand, then check it through the driver
// interface, through its I/O handlers or directly on its rings. Host time comes from g_now, and
// each reading is counted in g_hostTimeCalls, so a test can tell both what the driver read and how
// often. A driver takes its anchor when it is made, so g_now must hold the starting time before
// MakeLoopDriver and may move only afterwards. Audio checks write frames at one sample time and
// read them back at the same one from the partner device.
std::atomic<std::uint64_t> g_now{0};
std::atomic<int> g_hostTimeCalls{0};

std::uint64_t TestHostTime()
{
    g_hostTimeCalls.fetch_add(1);
    return g_now.load();
}

// Fits the clock source's signature to TestHostTime, so readings through the Mach clock land in
// the same counter as those through LoopOptions.
std::uint64_t TestClockSource(void*)
{
    return TestHostTime();
}

std::vector<std::string> ProductUIDs()
{
    std::vector<std::string> uids;
    for (const product::DeviceEntry& device : product::kDevices)
        uids.push_back(device.UID);
    return uids;
}

class LoopDriverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The globals outlive a test, so each one starts from the same values. The start is far
        // above zero, which leaves room for a host time before the anchor.
        g_now = 1000000000000;
        g_hostTimeCalls = 0;
    }
    // The clock is process-wide too, so what one test installs must not reach the next.
    void TearDown() override { StandInSetHostClock(nullptr); }

    // A driver with the test's host time and without the watcher.
    static LoopOptions Options()
    {
        LoopOptions options;
        options.HostTime = &TestHostTime;
        options.WatchCompanionApp = false;
        return options;
    }

    // The order is fixed: each user-facing device is followed by its hidden partner.
    static std::vector<aspl::Device*> Devices(const LoopDriver& driver)
    {
        return {driver.Microphone.get(), driver.MicrophoneFeed.get(), driver.Speaker.get(),
                driver.SpeakerTap.get()};
    }

    // The defaults differ from any expected stamp (sample time -1, seed 0), so a call that fills
    // in nothing can't pass for a right answer.
    struct Stamp
    {
        Float64 SampleTime = -1;
        UInt64 HostTime = 0;
        UInt64 Seed = 0;
        bool operator==(const Stamp& o) const
        {
            return SampleTime == o.SampleTime && HostTime == o.HostTime && Seed == o.Seed;
        }
    };

    static Stamp ZeroTimeStamp(const LoopDriver& driver, const aspl::Device& device)
    {
        const AudioServerPlugInDriverRef ref = driver.Driver->GetReference();
        Stamp stamp;
        // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_EQ(kAudioHardwareNoError,
                  (*ref)->GetZeroTimeStamp(ref, device.GetID(), 0, &stamp.SampleTime,
                                           &stamp.HostTime, &stamp.Seed));
        return stamp;
    }
};

TEST_F(LoopDriverTest, ReadsTheHostTimeOnceAndSharesItWithEveryDevice)
{
    const LoopDriver driver = MakeLoopDriver(Options());
    EXPECT_EQ(1, g_hostTimeCalls.load());
    EXPECT_EQ(g_now.load(), driver.Clock->AnchorHostTime);

    // Every device asks the same function, once per request.
    for (aspl::Device* device : Devices(driver))
        ZeroTimeStamp(driver, *device);
    // One reading for the anchor in MakeLoopDriver and one for each of the four devices.
    EXPECT_EQ(5, g_hostTimeCalls.load());
}

TEST_F(LoopDriverTest, ZeroTimeStampsStepByWholePeriodsOfTheOneTimeline)
{
    const std::uint64_t anchor = g_now.load();
    const LoopDriver driver = MakeLoopDriver(Options());  // timebase 1/1: 341333333.33 a period

    struct Row
    {
        std::int64_t Now;  // host time after the anchor
        Float64 SampleTime;
        std::int64_t HostTime;  // after the anchor
    };
    // At 341333333 ticks the first period of 341333333.33 isn't over, so the stamp is still 0; one
    // tick later it steps to 16384, with the boundary's host time cut to a whole tick. Three
    // periods make exactly 1024000000 ticks and 3 * 16384 = 49152 frames.
    const Row rows[] = {
        {0, 0.0, 0},
        {341333333, 0.0, 0},
        {341333334, 16384.0, 341333333},
        {1024000000, 49152.0, 1024000000},
        {-5, 0.0, -5},  // before the anchor: sample time 0 at that host time
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Now);
        g_now = anchor + row.Now;
        // A negative offset wraps in the unsigned sum and comes out right, as anchor - 5. The seed
        // stays 1 in every row: a new seed would tell the host that the timeline had restarted.
        const Stamp expected = {row.SampleTime, anchor + row.HostTime, 1};
        for (aspl::Device* device : Devices(driver))
            EXPECT_EQ(expected, ZeroTimeStamp(driver, *device)) << device->GetDeviceUID();
    }
}

TEST_F(LoopDriverTest, TicksPerFrameComeFromTheTimebaseUnlessGivenPositive)
{
    struct Row
    {
        std::uint32_t Numer, Denom;
        double Option;
        double TicksPerPeriod;
    };
    // A tick lasts numer/denom nanoseconds, so at 125/3 a period of 341333333.33 ns is
    // 341333333.33 * 3 / 125 = 8192000 ticks. Zero, negative and NaN options all fall back to
    // that. A positive one wins: 1000 ticks * 16384 frames = 16384000.
    const Row rows[] = {
        {1, 1, 0.0, 341333333.3333333},
        {125, 3, 0.0, 8192000.0},
        {125, 3, -1.0, 8192000.0},
        {125, 3, std::numeric_limits<double>::quiet_NaN(), 8192000.0},
        {125, 3, 1000.0, 16384000.0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << row.Numer << "/" << row.Denom << " " << row.Option);
        const StandInHostClock clock = {&TestClockSource, nullptr, row.Numer, row.Denom};
        StandInSetHostClock(&clock);
        g_hostTimeCalls = 0;

        // No host time given: the driver reads the Mach clock, once.
        LoopOptions options = Options();
        options.HostTime = nullptr;
        options.HostTicksPerFrame = row.Option;
        const LoopDriver driver = MakeLoopDriver(options);
        // Checked before any stamp is asked for, since each of those reads the clock again.
        EXPECT_EQ(1, g_hostTimeCalls.load());
        EXPECT_DOUBLE_EQ(row.TicksPerPeriod, driver.Clock->HostTicksPerPeriod);

        // Rounded up so that the new time reaches the boundary: 341333333.33 becomes 341333334,
        // while cutting it would stop just short. Time runs on from row to row, which does no harm
        // because each row's driver takes a new anchor.
        g_now = g_now + static_cast<std::uint64_t>(std::ceil(row.TicksPerPeriod));
        const Stamp stamp = ZeroTimeStamp(driver, *driver.Speaker);
        EXPECT_EQ(16384.0, stamp.SampleTime);
    }
}

TEST_F(LoopDriverTest, WithoutTheWatcherTheDevicesStayAndNothingOfItExists)
{
    const LoopDriver driver = MakeLoopDriver(Options());
    EXPECT_EQ(nullptr, driver.Watcher);

    const AudioServerPlugInDriverRef ref = driver.Driver->GetReference();
    halhost::LocalHost host;
    EXPECT_EQ(kAudioHardwareNoError, (*ref)->Initialize(ref, host.Ref()));
    // Initialize is the point where a driver could first use the host's storage, so the count is
    // taken right after it.
    EXPECT_EQ(0u, host.StorageCalls()) << "a driver handler read the storage";

    // Compares the order as well as the set of UIDs.
    EXPECT_EQ(ProductUIDs(), DeviceUIDs(ref));
    // The plug-in object and the four devices, so a property left behind on any of the five would
    // show.
    std::vector<AudioObjectID> objects = {kAudioObjectPlugInObject};
    for (aspl::Device* device : Devices(driver))
        objects.push_back(device->GetID());
    for (const AudioObjectID object : objects)
    {
        EXPECT_TRUE(GetArray<AudioServerPlugInCustomPropertyInfo>(
                        ref, object, kAudioObjectPropertyCustomPropertyInfoList)
                        .empty())
            << "object " << object;
        EXPECT_FALSE(HasProperty(ref, object, product::kAppPathProperty)) << "object " << object;
    }
}

// Two channels per frame, each frame naming its sample time.
std::vector<float> Frames(std::int64_t first, std::uint32_t count)
{
    std::vector<float> samples(2 * count);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        samples[2 * i] = static_cast<float>(first + i);
        samples[2 * i + 1] = -static_cast<float>(first + i);
    }
    return samples;
}

TEST_F(LoopDriverTest, TheAudioPathAllocatesNothing)
{
    const LoopDriver driver = MakeLoopDriver(Options());
    const AudioServerPlugInDriverRef ref = driver.Driver->GetReference();
    // Clients and buffers are made before the counter is read, as making them may allocate.
    IoAtSampleTime speaker(ref, driver.Speaker->GetID(), 61);
    IoAtSampleTime tap(ref, driver.SpeakerTap->GetID(), 62);
    std::vector<float> mix = Frames(0, 512);
    std::vector<float> heard(mix.size());

    // The counter is seen to work in this build (replaced functions or the sanitizer's hook),
    // for operator new and for malloc alike; the calls go through volatile pointers so that
    // the pairs are not optimised away.
    {
        void* (*volatile allocate)(std::size_t) = &std::malloc;
        void (*volatile release)(void*) = &std::free;
        void* (*volatile allocateNew)(std::size_t) = &::operator new;
        void (*volatile releaseNew)(void*) noexcept = &::operator delete;
        const long start = AllocationCount();
        release(allocate(24));
        // At least one more, not exactly one: the counter covers the whole process, so other
        // threads may add to it.
        ASSERT_GE(AllocationCount(), start + 1) << "malloc is not counted";
        releaseNew(allocateNew(24));
        ASSERT_GE(AllocationCount(), start + 2) << "operator new is not counted";
    }

    // Read after the self-check, whose own allocations would otherwise count against the audio
    // path.
    const long before = AllocationCount();
    // The write position reaches 65536 in cycle 126 (126 * 512 + 1024) and the read position in
    // cycle 128, so both sides go on well past the wrap.
    for (int cycle = 0; cycle < 200; ++cycle)  // past the ring's wrap at 65536 frames
    {
        ZeroTimeStamp(driver, *driver.Speaker);
        ZeroTimeStamp(driver, *driver.SpeakerTap);
        // The speaker writes 1024 frames ahead of the tap. Cycles 0 and 1 therefore read frames
        // nobody wrote, and from cycle 2 on the tap gets what was written two cycles before, so
        // both kinds of read are measured.
        speaker.WriteMix(mix, 512.0 * cycle + 1024.0);
        tap.ReadInput(heard, 512.0 * cycle);
    }
    EXPECT_EQ(before, AllocationCount());
}

// The hidden devices have no controls, so their processing operation would change nothing: they
// decline it. The user-facing ones accept theirs, and every device does its ring operation.
TEST_F(LoopDriverTest, HiddenDevicesDeclineTheProcessingTheyHaveNothingFor)
{
    const LoopDriver driver = MakeLoopDriver(Options());
    const AudioServerPlugInDriverRef ref = driver.Driver->GetReference();
    struct Row
    {
        const aspl::Device* Device;
        const char* Operation;
        UInt32 OperationID;
        bool WillDo;
    };
    const Row rows[] = {
        {driver.Microphone.get(), "ReadInput", kAudioServerPlugInIOOperationReadInput, true},
        {driver.Microphone.get(), "ProcessInput", kAudioServerPlugInIOOperationProcessInput, true},
        {driver.MicrophoneFeed.get(), "ProcessMix", kAudioServerPlugInIOOperationProcessMix, false},
        {driver.MicrophoneFeed.get(), "WriteMix", kAudioServerPlugInIOOperationWriteMix, true},
        {driver.Speaker.get(), "ProcessMix", kAudioServerPlugInIOOperationProcessMix, true},
        {driver.Speaker.get(), "WriteMix", kAudioServerPlugInIOOperationWriteMix, true},
        {driver.SpeakerTap.get(), "ReadInput", kAudioServerPlugInIOOperationReadInput, true},
        {driver.SpeakerTap.get(), "ProcessInput", kAudioServerPlugInIOOperationProcessInput, false},
    };
    // Each question comes from a client ID of its own, so no answer depends on an earlier client.
    UInt32 client = 70;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Device->GetName() + " " + row.Operation);
        EXPECT_EQ(row.WillDo, WillDo(ref, row.Device->GetID(), client++, row.OperationID));
    }
}

// Through a whole pair, as the host runs it: what the Microphone hands its client and what the
// Speaker stores for its Tap carry the user-facing device's volume, and nothing under mute.
TEST_F(LoopDriverTest, UserFacingDevicesStillApplyVolumeAndMute)
{
    const LoopDriver driver = MakeLoopDriver(Options());
    const AudioServerPlugInDriverRef ref = driver.Driver->GetReference();
    struct Row
    {
        aspl::Device* Controlled;  // the user-facing device, whose controls apply
        AudioObjectPropertyScope Scope;
        aspl::Device* Writer;
        aspl::Device* Reader;
    };
    const Row rows[] = {{driver.Microphone.get(), kAudioObjectPropertyScopeInput,
                         driver.MicrophoneFeed.get(), driver.Microphone.get()},
                        {driver.Speaker.get(), kAudioObjectPropertyScopeOutput,
                         driver.Speaker.get(), driver.SpeakerTap.get()}};
    constexpr UInt32 kFrames = 512;
    UInt32 client = 80;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Controlled->GetName());
        const auto volume = row.Controlled->GetVolumeControlByIndex(row.Scope, 0);
        const auto mute = row.Controlled->GetMuteControlByIndex(row.Scope, 0);
        ASSERT_NE(nullptr, volume);
        ASSERT_NE(nullptr, mute);
        ASSERT_EQ(kAudioHardwareNoError, volume->SetScalarValue(0.5f));
        // The gain is read back from the control instead of assuming 0.5, so the expected samples
        // follow the value it really holds.
        const Float32 gain = volume->GetScalarValue();
        // A gain near 1 would let the test pass even if no volume were applied.
        ASSERT_LT(gain, 0.9f);
        // One pass through a pair at the given sample time. Each call uses two new client IDs, so
        // a row takes four and the two rows run from 80 to 87.
        auto loop = [&](double sampleTime)
        {
            {
                // The writer's scope closes before the reader is made, so the frames have to come
                // from the ring and not from a client still running.
                IoAtSampleTime writer(ref, row.Writer->GetID(), client++, kFrames);
                writer.WriteMix(std::vector<float>(2 * kFrames, 0.5f), sampleTime);
            }
            // 7 is neither silence nor a possible result, so a buffer that the read left alone
            // would be noticed.
            std::vector<float> heard(2 * kFrames, 7.0f);
            IoAtSampleTime reader(ref, row.Reader->GetID(), client++, kFrames);
            reader.ReadInput(heard, sampleTime);
            return heard;
        };
        for (const float sample : loop(4096.0))
            ASSERT_FLOAT_EQ(0.5f * gain, sample);
        ASSERT_EQ(kAudioHardwareNoError, mute->SetIsMuted(true));
        // The first pass has shown that sound gets through this pair, so silence here is the work
        // of the mute. The sample time is past the frames of that pass, which ended at 4608.
        EXPECT_EQ(std::vector<float>(2 * kFrames, 0.0f), loop(8192.0));
    }
}

TEST_F(LoopDriverTest, TracesToTheSystemLogOnlyWhenAsked)
{
    for (const bool tracing : {false, true})
    {
        SCOPED_TRACE(tracing ? "tracing" : "silent");
        // Drops what earlier work logged, so the lines taken below belong to this driver.
        TakeSystemLogLines();
        LoopOptions options = Options();
        options.EnableTracing = tracing;
        const LoopDriver driver = MakeLoopDriver(options);
        // Any property request will do: it gives the tracer something to report.
        GetString(driver.Driver->GetReference(), kAudioObjectPlugInObject,
                  kAudioObjectPropertyManufacturer);
        const std::vector<std::string> lines = TakeSystemLogLines();
        EXPECT_EQ(tracing, !lines.empty());
        // Searching backwards from position 0 can match only at the start of the line, so 0 means
        // that it has this prefix.
        for (const std::string& line : lines)
            EXPECT_EQ(0u, line.rfind("[aspl] [tid:", 0)) << line;
    }
}

TEST_F(LoopDriverTest, HandlersMoveNothingBelowOneFrame)
{
    const LoopDriver driver = MakeLoopDriver(Options());
    aspl::IORequestHandler* writer = driver.MicrophoneFeed->GetIOHandler();
    aspl::IORequestHandler* reader = driver.Microphone->GetIOHandler();

    std::vector<float> mix = Frames(512, 1);
    // A frame is two 4-byte floats, 8 bytes, so 4 bytes hold no whole frame. The handler is called
    // directly so that the test can choose such a size. The write end must stay at 0, or readers
    // would take the missing frame as stored.
    writer->OnWriteMixedOutput(nullptr, 0.0, 512.0, mix.data(), 4);
    EXPECT_EQ(0, driver.MicRing->WriteEnd());

    // No bytes and half a frame: in both cases the buffer must keep its 7s, since even clearing it
    // would go past the size given.
    for (const UInt32 bytes : {0u, 4u})
    {
        std::vector<float> buffer(2, 7.0f);
        reader->OnReadClientInput(nullptr, nullptr, 0.0, 512.0, buffer.data(), bytes);
        EXPECT_EQ(std::vector<float>(2, 7.0f), buffer) << bytes << " bytes";
    }
}

TEST_F(LoopDriverTest, HandlersRoundSampleTimesHalfAwayFromZero)
{
    struct Row
    {
        double Timestamp;
        std::int64_t SampleTime;
    };
    // The halves tell the rounding rules apart: half to even would give 1000 and -2 for the first
    // and last rows, and floor(x + 0.5) would give 0 and -2 for the negative ones. 999.49 shows
    // that a value below the half isn't rounded up.
    const Row rows[] = {{1000.5, 1001}, {-0.5, -1}, {999.49, 999}, {-2.5, -3}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Timestamp);
        // A new driver for each row gives an empty ring, so the neighbouring frames are silent
        // unless this write hit them.
        const LoopDriver driver = MakeLoopDriver(Options());
        std::vector<float> mix = Frames(row.SampleTime, 1);
        driver.Speaker->GetIOHandler()->OnWriteMixedOutput(nullptr, 0.0, row.Timestamp, mix.data(),
                                                           8);
        // The ring's own frame for the rounded sample time; its neighbours stayed silent.
        std::vector<float> stored(6, 7.0f);
        // Three frames with the expected one in the middle: for 1000.5 these are 1000, 1001 and
        // 1002, and only 1001 may hold sound. A write rounded the wrong way would show up beside
        // it.
        driver.SpeakerRing->ReadAt(row.SampleTime - 1, 3, stored.data());
        EXPECT_EQ((std::vector<float>{0.0f, 0.0f, mix[0], mix[1], 0.0f, 0.0f}), stored);

        std::vector<float> heard(2, 7.0f);
        // The reader gets the unrounded time as well, so it finds the frame only if it rounds as
        // the writer does.
        driver.SpeakerTap->GetIOHandler()->OnReadClientInput(nullptr, nullptr, 0.0, row.Timestamp,
                                                             heard.data(), 8);
        EXPECT_EQ(mix, heard);
    }
}

TEST_F(LoopDriverTest, ReaderReturnsWhatTheWriterStoredAtTheSameSampleTimes)
{
    const LoopDriver driver = MakeLoopDriver(Options());
    std::vector<float> mix = Frames(512, 256);  // 2048 bytes
    // The handler gets a writable pointer, so a copy is needed to prove that it left the mix as it
    // was.
    const std::vector<float> played = mix;
    driver.MicrophoneFeed->GetIOHandler()->OnWriteMixedOutput(nullptr, 0.0, 512.0, mix.data(),
                                                              2048);
    EXPECT_EQ(played, mix) << "the writer changed the mix";
    // The end is one past the last stored frame: 512 + 256 = 768.
    EXPECT_EQ(768, driver.MicRing->WriteEnd());

    aspl::IORequestHandler* reader = driver.Microphone->GetIOHandler();
    std::vector<float> heard(512, 7.0f);
    reader->OnReadClientInput(nullptr, nullptr, 0.0, 512.0, heard.data(), 2048);
    EXPECT_EQ(played, heard);

    // From 640: the last 128 frames stored, then 128 frames not yet written.
    reader->OnReadClientInput(nullptr, nullptr, 0.0, 640.0, heard.data(), 2048);
    // Frame 640 is 128 frames into the mix, which is float 256 with two channels. The 256 floats
    // from there are followed by 256 zeros.
    std::vector<float> expected(played.begin() + 256, played.end());
    expected.resize(512, 0.0f);
    EXPECT_EQ(expected, heard);

    // The other pair's ring is untouched.
    driver.SpeakerTap->GetIOHandler()->OnReadClientInput(nullptr, nullptr, 0.0, 512.0, heard.data(),
                                                         2048);
    EXPECT_EQ(std::vector<float>(512, 0.0f), heard);
}

}  // namespace
}  // namespace quendrel::test
