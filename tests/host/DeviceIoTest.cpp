// One device's IO against a recording fake driver: the order of operations, only what WillDo
// allowed, bracketed by Begin/End, mixing of several clients, results taken from the secondary
// buffer when not in place, integer native formats converted by the host, and the same calls
// without the host's own work.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "FakeDriver.hpp"
#include "core/HostError.hpp"
#include "io/DeviceIo.hpp"

namespace halhost
{
namespace
{

using test::FakeDriver;

// Drives DeviceIo through whole runs with a scripted driver in place of a real one. A test fills
// Answers to say which operations a client will do and whether in place, and sets OnDo to produce
// or capture samples; then come AddClient, Start, Prime and RunCycle, in that order. The results
// are read from the driver's Calls list, from the RecordSink or from samples copied out in OnDo.
// Buffers are four frames of stereo, so expected times and samples can be worked out by hand, and
// sample values are chosen to be exact in float, which lets the tests compare with equality.
constexpr std::uint32_t kB = 4;
constexpr AudioObjectID kDevice = 2;
constexpr AudioObjectID kStream = 3;

// Builds a packed stereo PCM format. Only the sample type and width vary, so one helper serves
// both the float tests and the integer conversion test.
AudioStreamBasicDescription Format(bool isFloat, std::uint32_t bits)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = 48000;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) |
                     kAudioFormatFlagIsPacked;
    // Both channels are interleaved in one frame: 32-bit samples give 8 bytes a frame, 16-bit
    // samples 4. With one frame to a packet the packet size is the same.
    f.mBytesPerFrame = bits / 8 * 2;
    f.mBytesPerPacket = f.mBytesPerFrame;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = 2;
    f.mBitsPerChannel = bits;
    return f;
}

// Describes a device with a single stream. The stream has to appear twice: as a node with its
// format, and by ID in the list of the direction it serves.
DeviceNode Device(bool input, AudioStreamBasicDescription format = Format(true, 32))
{
    DeviceNode node;
    node.ID = kDevice;
    node.Name = input ? "In" : "Out";
    node.SampleRate = 48000;
    StreamNode stream;
    stream.ID = kStream;
    stream.Direction = input ? 1 : 0;
    stream.PhysicalFormat = format;
    node.Streams.push_back(stream);
    (input ? node.Input : node.Output).Streams.push_back(kStream);
    return node;
}

// The two safety offsets differ on purpose: a mix-up of input and output would shift the expected
// times. For a cycle at sample 8, input starts at 8 - 4 - 3 = 1 and output at 8 + 4 + 5 = 17.
CycleGeometry Options()
{
    CycleGeometry options;
    options.BufferFrames = kB;
    options.InputSafety = 3;
    options.OutputSafety = 5;
    return options;
}

// Samples are interleaved left, right, so the result holds twice as many floats as frames.
StereoAudio Constant(float left, float right, std::size_t frames)
{
    StereoAudio audio;
    for (std::size_t i = 0; i < frames; ++i)
    {
        audio.Samples.push_back(left);
        audio.Samples.push_back(right);
    }
    return audio;
}

// The calls of the first cycle only (from its zero time stamp on).
std::vector<std::string> FirstCycle(const std::vector<std::string>& calls)
{
    // Prime must have run before this is used, because the second search starts one past the first
    // "zts". The result goes on to the end of the list, so after two cycles it holds the calls of
    // both.
    auto start = std::find(calls.begin(), calls.end(), "zts");
    start = std::find(start + 1, calls.end(), "zts");  // the first is Prime's
    return std::vector<std::string>(start, calls.end());
}

TEST(DeviceIoTest, InputCycleRunsTheAllowedOperationsPerClientInOrder)
{
    // Both clients get the same answers, so the expected list can show that one client's
    // operations are finished before the next client's begin.
    FakeDriver driver;
    for (std::uint32_t client : {1u, 2u})
    {
        driver.Answers[{client, kAudioServerPlugInIOOperationReadInput}] = {true, true};
        driver.Answers[{client, kAudioServerPlugInIOOperationProcessInput}] = {true, true};
    }
    // The cycle operation is answered for client 0, the host's own ID. It gets a begin and an end
    // around all the client work but no "do" call.
    driver.Answers[{0, kAudioServerPlugInIOOperationCycle}] = {true, true};
    DeviceIo io(driver.Ref(), Device(true), Options());
    io.AddClient(1, nullptr, std::make_shared<RecordSink>(48000, 16));
    io.AddClient(2, nullptr, std::make_shared<RecordSink>(48000, 16));
    io.Start();
    // Start adds every client before it starts the first one, hence a check of the first two calls
    // here and of the last two below.
    EXPECT_EQ(std::vector<std::string>(driver.Calls.begin(), driver.Calls.begin() + 2),
              (std::vector<std::string>{"add 1", "add 2"}));
    EXPECT_EQ(std::vector<std::string>(driver.Calls.end() - 2, driver.Calls.end()),
              (std::vector<std::string>{"start 1", "start 2"}));
    io.Prime(1000, kB);
    io.RunCycle();
    EXPECT_EQ(
        FirstCycle(driver.Calls),
        (std::vector<std::string>{"zts", "begin cycl 0",                         //
                                  "begin read 1", "do read 1 s3", "end read 1",  //
                                  "begin pinp 1", "do pinp 1 s3", "end pinp 1",  //
                                  "begin read 2", "do read 2 s3", "end read 2",  //
                                  "begin pinp 2", "do pinp 2 s3", "end pinp 2", "end cycl 0"}));
    // The run was primed for one buffer of frames, so a single cycle completes it.
    EXPECT_TRUE(io.Finished());
    io.Stop();
    // Stop mirrors Start: all clients are stopped first, and only then removed.
    EXPECT_EQ(std::vector<std::string>(driver.Calls.end() - 4, driver.Calls.end()),
              (std::vector<std::string>{"stop 1", "stop 2", "remove 1", "remove 2"}));
}

TEST(DeviceIoTest, RecordingsGetWhatReadInputDeliveredAtTheInputTime)
{
    FakeDriver driver;
    driver.Answers[{1, kAudioServerPlugInIOOperationReadInput}] = {true, true};
    // Each frame carries its own input sample time.
    driver.OnDo = [](std::uint32_t, std::uint32_t op, AudioObjectID,
                     const AudioServerPlugInIOCycleInfo& info, void* main, void*,
                     std::uint32_t frames)
    {
        if (op != kAudioServerPlugInIOOperationReadInput)
            return;
        auto* samples = static_cast<float*>(main);
        for (std::uint32_t i = 0; i < frames; ++i)
            samples[i * 2] = samples[i * 2 + 1] =
                static_cast<float>(info.mInputTime.mSampleTime + i);
    };
    DeviceIo io(driver.Ref(), Device(true), Options());
    auto sink = std::make_shared<RecordSink>(48000, 3 * kB);
    io.AddClient(1, nullptr, sink);
    io.Start();
    // Three buffers make three cycles, with input times 1, 5 and 9. More than one is needed to
    // show that the recording joins them without a gap or an overlap.
    io.Prime(1000, 3 * kB);
    while (!io.Finished())
        io.RunCycle();
    // First cycle at 2B; its input starts B + 3 earlier.
    const double first = 2.0 * kB - kB - 3;
    // An assertion rather than an expectation, since the loop below indexes the samples and must
    // not run on a shorter recording.
    ASSERT_EQ(sink->Audio().Frames(), 3 * kB);
    // Frame i is expected to hold 1 + i, so the twelve frames read 1 to 12. Only the left channel
    // is compared; the driver wrote the same value to both.
    for (std::size_t i = 0; i < 3 * kB; ++i)
        EXPECT_EQ(sink->Audio().Samples[i * 2], first + i) << i;
}

// A late wake-up skips to the next grid point; the frames skipped are logged where they fall in
// the recording (from the first cycle on), never past the run's end, and stay silent.
TEST(DeviceIoTest, SkippedCyclesAreLoggedAsFrameRangesOfTheRecording)
{
    FakeDriver driver;
    driver.Answers[{1, kAudioServerPlugInIOOperationReadInput}] = {true, true};
    // A constant non-zero signal makes every recorded frame distinguishable from a skipped one,
    // which stays at zero.
    driver.OnDo = [](std::uint32_t, std::uint32_t op, AudioObjectID,
                     const AudioServerPlugInIOCycleInfo&, void* main, void*, std::uint32_t frames)
    {
        if (op == kAudioServerPlugInIOOperationReadInput)
            std::fill(static_cast<float*>(main), static_cast<float*>(main) + frames * 2, 0.5f);
    };
    DeviceIo io(driver.Ref(), Device(true), Options());
    auto sink = std::make_shared<RecordSink>(48000, 10 * kB);
    io.AddClient(1, nullptr, sink);
    io.Start();
    io.Prime(1000, 10 * kB);
    // These two cycles fill recording frames 0 to 7, so the next wake-up belongs to frame 8. Being
    // 13 frames late puts it at 21, and the next multiple of 4 is 24.
    io.RunCycle();
    io.RunCycle();
    // Lateness is given in host ticks, so frames are multiplied by this rate and rounded up, which
    // keeps the wake-up from falling short of the intended frame.
    const double ticks = io.Model().HostTicksPerFrame;
    // Woken 3B + 1 frames late: the cycles at 2B..5B are lost, the next one runs at 6B.
    io.Resync(io.NextWakeHostTime() + static_cast<std::uint64_t>(std::ceil((3 * kB + 1) * ticks)));
    io.RunCycle();
    // Then so late that the run's end has passed.
    io.Resync(io.NextWakeHostTime() + static_cast<std::uint64_t>(std::ceil(100 * kB * ticks)));
    EXPECT_TRUE(io.Finished());
    // Counts the late wake-ups, not the cycles lost to them: two calls here, though seven cycles
    // were skipped.
    EXPECT_EQ(io.Resyncs(), 2u);
    // Ranges include their first frame and exclude their last: 8 to 24 and 28 to 40. That is 16 +
    // 12 = 28 frames, and the second range is cut at the run's end although the wake-up was 400
    // frames late.
    EXPECT_EQ(io.Skipped().Ranges(),
              (std::vector<FrameRange>{{2 * kB, 6 * kB}, {7 * kB, 10 * kB}}));
    EXPECT_EQ(io.Skipped().Frames(), 7u * kB);
    for (std::size_t i = 0; i < 10 * kB; ++i)
    {
        const bool kept = i < 2 * kB || (i >= 6 * kB && i < 7 * kB);
        EXPECT_EQ(sink->Audio().Samples[i * 2], kept ? 0.5f : 0.0f) << i;
    }
}

TEST(DeviceIoTest, PlayingClientsAreSummedIntoTheMixTheDeviceWrites)
{
    FakeDriver driver;
    // Mix operations are answered once for client 0 and not for clients 1 and 2, because the
    // device gets one mix however many clients play.
    driver.Answers[{0, kAudioServerPlugInIOOperationProcessMix}] = {true, true};
    driver.Answers[{0, kAudioServerPlugInIOOperationWriteMix}] = {true, true};
    std::vector<float> written;
    double outputTime = -1;
    driver.OnDo = [&](std::uint32_t client, std::uint32_t op, AudioObjectID,
                      const AudioServerPlugInIOCycleInfo& info, void* main, void*,
                      std::uint32_t frames)
    {
        EXPECT_EQ(client, 0u) << "mix operations carry the host's client ID";
        // Doubling in place makes the order visible: WriteMix sees doubled samples only if it is
        // handed the buffer ProcessMix has already changed.
        if (op == kAudioServerPlugInIOOperationProcessMix)
            for (std::uint32_t i = 0; i < frames * 2; ++i)
                static_cast<float*>(main)[i] *= 2.0f;
        if (op == kAudioServerPlugInIOOperationWriteMix)
        {
            const auto* samples = static_cast<const float*>(main);
            // The samples are copied out during the call, so the check after the cycle does not
            // depend on what the buffer holds by then.
            written.assign(samples, samples + frames * 2);
            outputTime = info.mOutputTime.mSampleTime;
        }
    };
    DeviceIo io(driver.Ref(), Device(false), Options());
    io.AddClient(1, std::make_shared<PlaySource>(Constant(0.25f, -0.5f, kB)), nullptr);
    io.AddClient(2, std::make_shared<PlaySource>(Constant(0.125f, 0.0f, kB)), nullptr);
    io.Start();
    io.Prime(1000, kB);
    io.RunCycle();
    EXPECT_EQ(FirstCycle(driver.Calls),
              (std::vector<std::string>{"zts", "begin pmix 0", "do pmix 0 s3", "end pmix 0",
                                        "begin rite 0", "do rite 0 s3", "end rite 0"}));
    // Left is (0.25 + 0.125) * 2 = 0.75 and right is (-0.5 + 0) * 2 = -1, repeated for the four
    // frames.
    EXPECT_EQ(written,
              (std::vector<float>{0.75f, -1.0f, 0.75f, -1.0f, 0.75f, -1.0f, 0.75f, -1.0f}));
    // The first cycle is at 8, and its output lies one buffer and the output safety offset ahead:
    // 8 + 4 + 5 = 17.
    EXPECT_EQ(outputTime, 2.0 * kB + kB + 5);
}

TEST(DeviceIoTest, ResultsNotDoneInPlaceComeFromTheSecondaryBuffer)
{
    FakeDriver driver;
    driver.Answers[{1, kAudioServerPlugInIOOperationReadInput}] = {true, true};
    // The second flag says whether the result is left in the main buffer. False here means
    // ProcessInput delivers it in the secondary one.
    driver.Answers[{1, kAudioServerPlugInIOOperationProcessInput}] = {true, false};
    driver.OnDo = [](std::uint32_t, std::uint32_t op, AudioObjectID,
                     const AudioServerPlugInIOCycleInfo&, void* main, void* secondary,
                     std::uint32_t frames)
    {
        auto* in = static_cast<float*>(main);
        auto* out = static_cast<float*>(secondary);
        for (std::uint32_t i = 0; i < frames * 2; ++i)
        {
            // ProcessInput leaves its main buffer at 0.5 and puts -0.5 in the secondary, so a host
            // that went on with the wrong buffer would record 0.5. The else branch can stand for
            // ProcessInput because no other operation is answered.
            if (op == kAudioServerPlugInIOOperationReadInput)
                in[i] = 0.5f;
            else
                out[i] = -in[i];
        }
    };
    DeviceIo io(driver.Ref(), Device(true), Options());
    auto sink = std::make_shared<RecordSink>(48000, kB);
    io.AddClient(1, nullptr, sink);
    io.Start();
    io.Prime(1000, kB);
    io.RunCycle();
    EXPECT_EQ(sink->Audio().Samples, std::vector<float>(2 * kB, -0.5f));
}

TEST(DeviceIoTest, IntegerNativeSamplesAreConvertedByTheHost)
{
    FakeDriver driver;
    driver.Answers[{1, kAudioServerPlugInIOOperationReadInput}] = {true, true};
    driver.OnDo = [](std::uint32_t, std::uint32_t op, AudioObjectID,
                     const AudioServerPlugInIOCycleInfo&, void* main, void*, std::uint32_t frames)
    {
        if (op != kAudioServerPlugInIOOperationReadInput)
            return;
        // ReadInput is handed a buffer in the stream's native format, so with a 16-bit device the
        // driver writes integers, not floats.
        auto* samples = static_cast<std::int16_t*>(main);
        for (std::uint32_t i = 0; i < frames * 2; ++i)
            samples[i] = static_cast<std::int16_t>(i % 2 ? -16384 : 8192);
    };
    DeviceIo io(driver.Ref(), Device(true, Format(false, 16)), Options());
    auto sink = std::make_shared<RecordSink>(48000, kB);
    io.AddClient(1, nullptr, sink);
    io.Start();
    io.Prime(1000, kB);
    io.RunCycle();
    for (std::size_t i = 0; i < kB; ++i)
    {
        // Full scale is 32768, so 8192 becomes 0.25 on the left and -16384 becomes -0.5 on the
        // right. Different values per channel also show that the channels are not swapped.
        EXPECT_EQ(sink->Audio().Samples[i * 2], 0.25f) << i;
        EXPECT_EQ(sink->Audio().Samples[i * 2 + 1], -0.5f) << i;
    }
}

// Without the host's own work (benchmarks) a cycle makes the same driver calls and the one
// client's output is the mix the device gets, cycle after cycle; only the peak levels are not
// taken. Either way the recording gets what ReadInput delivered. Two clients are refused there.
TEST(DeviceIoTest, WithoutTheHostsWorkTheSameCallsCarryTheOneClientsAudio)
{
    // The same expectations hold for both passes except for the peaks, which are the only values
    // chosen by hostWork.
    for (const bool hostWork : {true, false})
    {
        SCOPED_TRACE(hostWork ? "with the host's work" : "without it");
        FakeDriver driver;
        // One driver serves both devices below: the mix answers for client 0 are used by the
        // output device, the ReadInput answer for client 1 by the input device.
        driver.Answers[{0, kAudioServerPlugInIOOperationProcessMix}] = {true, true};
        driver.Answers[{0, kAudioServerPlugInIOOperationWriteMix}] = {true, true};
        driver.Answers[{1, kAudioServerPlugInIOOperationReadInput}] = {true, true};
        std::vector<float> written;
        driver.OnDo = [&](std::uint32_t, std::uint32_t op, AudioObjectID,
                          const AudioServerPlugInIOCycleInfo&, void* main, void*,
                          std::uint32_t frames)
        {
            auto* samples = static_cast<float*>(main);
            if (op == kAudioServerPlugInIOOperationProcessMix)
                for (std::uint32_t i = 0; i < frames * 2; ++i)
                    samples[i] *= 2.0f;
            // Appends instead of replacing, so the output of both cycles is compared and samples
            // left over from the first would show in the second.
            if (op == kAudioServerPlugInIOOperationWriteMix)
                written.insert(written.end(), samples, samples + frames * 2);
            if (op == kAudioServerPlugInIOOperationReadInput)
                std::fill(samples, samples + frames * 2, 0.5f);
        };
        // Omits the host's work before any client is added, and returns a pointer so that
        // AddClient can be chained to it.
        const auto prepared = [&](DeviceIo& io)
        {
            if (!hostWork)
                io.OmitHostWork();
            return &io;
        };
        DeviceIo out(driver.Ref(), Device(false), Options());
        prepared(out)->AddClient(1, std::make_shared<PlaySource>(Constant(0.25f, -0.5f, kB)),
                                 nullptr);
        out.Start();
        // The run is twice as long as the sound, which forces a second cycle with nothing left to
        // play.
        out.Prime(1000, 2 * kB);
        out.RunCycle();
        out.RunCycle();  // the sound has ended: silence
        // Checked before the input device exists, as that one adds its calls to the same list. The
        // second cycle makes the same driver calls as the first even though it is silent.
        EXPECT_EQ(FirstCycle(driver.Calls),
                  (std::vector<std::string>{"zts", "begin pmix 0", "do pmix 0 s3", "end pmix 0",
                                            "begin rite 0", "do rite 0 s3", "end rite 0", "zts",
                                            "begin pmix 0", "do pmix 0 s3", "end pmix 0",
                                            "begin rite 0", "do rite 0 s3", "end rite 0"}));
        // Sixteen floats: four frames of 0.5 and -1, which is the source doubled by ProcessMix,
        // then four frames of zeros.
        std::vector<float> expected(4 * kB, 0.0f);
        for (std::size_t i = 0; i < kB; ++i)
        {
            expected[i * 2] = 0.5f;
            expected[i * 2 + 1] = -1.0f;
        }
        EXPECT_EQ(written, expected);
        // The peak is an absolute value taken after ProcessMix: the source's -0.5 is doubled to -1
        // and reported as 1.
        EXPECT_EQ(out.TakePeak(), hostWork ? 1.0f : 0.0f);

        DeviceIo in(driver.Ref(), Device(true), Options());
        auto sink = std::make_shared<RecordSink>(48000, kB);
        prepared(in)->AddClient(1, nullptr, sink);
        in.Start();
        in.Prime(1000, kB);
        in.RunCycle();
        EXPECT_EQ(sink->Audio().Samples, std::vector<float>(2 * kB, 0.5f));
        EXPECT_EQ(in.TakePeak(), hostWork ? 0.5f : 0.0f);
    }
    FakeDriver driver;
    DeviceIo two(driver.Ref(), Device(false), Options());
    two.OmitHostWork();
    two.AddClient(1, std::make_shared<PlaySource>(Constant(0.25f, 0.0f, kB)), nullptr);
    two.AddClient(2, std::make_shared<PlaySource>(Constant(0.25f, 0.0f, kB)), nullptr);
    // The refusal comes from Start; adding the second client is still accepted.
    EXPECT_THROW(two.Start(), HostError);
}

// Every AddDeviceClient, StartIO, StopIO and RemoveDeviceClient is told to the moment observer
// right after the call, with the client and the frame of the run: at Start, as a client joins
// and leaves between cycles, and at Stop.
TEST(DeviceIoTest, EveryClientCallIsToldToTheMomentObserverRightAfterIt)
{
    FakeDriver driver;
    DeviceIo io(driver.Ref(), Device(true), Options());
    // The observer writes into the driver's own call list, so the notes and the calls they follow
    // end up in one sequence and their order can be compared.
    io.SetMomentObserver(
        [&driver](const IoMoment& moment)
        {
            // Indexed by the numeric value of moment.What, so these words must stay in the order
            // of that enumeration.
            const char* kinds[] = {"added", "started", "stopped", "removed"};
            driver.Calls.push_back(std::string(kinds[static_cast<int>(moment.What)]) + " " +
                                   std::to_string(moment.Client) + " at " +
                                   std::to_string(moment.Frame) + " of " +
                                   std::to_string(moment.Device));
        });
    io.AddClient(1, nullptr, std::make_shared<RecordSink>(48000, 4 * kB));
    // The last argument is the client's span in frames of the run: it joins at 4 and leaves at 12,
    // while client 1 stays from Start to Stop.
    io.AddClient(2, nullptr, std::make_shared<RecordSink>(48000, 4 * kB), {kB, 3 * kB});
    io.Start();
    io.Prime(1000, 4 * kB);
    while (!io.Finished())
    {
        // Called before each cycle so that joins and leaves fall between cycles. With cycles at
        // frames 0, 4, 8 and 12, client 2 is added ahead of the second and removed ahead of the
        // fourth.
        io.RunLifetimes();
        io.RunCycle();
    }
    io.Stop();
    std::vector<std::string> calls;
    // Keeps the client calls and their notes and drops the per-cycle ones. The space ending each
    // prefix matters: without it "add" would also match "added 1" and that entry would be
    // collected twice.
    for (const std::string& call : driver.Calls)
        for (const char* kind :
             {"add ", "start ", "stop ", "remove ", "added ", "started ", "stopped ", "removed "})
            if (call.rfind(kind, 0) == 0)
                calls.push_back(call);
    // Client 2 leaves at frame 12 with one cycle still to run; client 1 is stopped by Stop at
    // frame 16, the end of the run. The closing 2 on each note is the device's ID, not a client.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "add 1", "added 1 at 0 of 2", "start 1", "started 1 at 0 of 2",        //
                         "add 2", "added 2 at 4 of 2", "start 2", "started 2 at 4 of 2",        //
                         "stop 2", "stopped 2 at 12 of 2", "remove 2", "removed 2 at 12 of 2",  //
                         "stop 1", "stopped 1 at 16 of 2", "remove 1", "removed 1 at 16 of 2"}));
}

}  // namespace
}  // namespace halhost
