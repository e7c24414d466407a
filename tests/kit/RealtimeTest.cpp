// RealtimeTest.cpp: the IO path allocates nothing and takes no lock but the device's IO lock,
// and stays consistent while the host's other threads change handlers, clients and controls.
// operator new (and, outside sanitizer builds, pthread_mutex_lock) are replaced in this binary
// to count calls made by the measuring thread.
#include "KitFixture.hpp"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace
{

// Counts heap allocations and mutex locks made while a driver runs its IO calls. The replaced
// allocation and lock functions look at a per-thread flag, so a test switches counting on around
// the calls it measures and reads the totals afterwards on the same thread. The fixture builds a
// device with one input and one output stream and starts IO; RunCycle then plays a host IO cycle
// through the driver's function table. One test compares the lock total with the number of calls,
// one proves that the counters react, and one runs cycles on a second thread while the device is
// reconfigured.
thread_local bool tCounting = false;
thread_local long tAllocations = 0;
thread_local long tMutexLocks = 0;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCountsLocks = false;  // the sanitizers own pthread_mutex_lock
#else
constexpr bool kCountsLocks = true;
#endif

}  // namespace

// Plain malloc/free underneath; GCC cannot see that the pair matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    if (tCounting)
        ++tAllocations;
    // malloc(0) may return null, which would look like exhausted memory here, so a zero-size
    // request asks for one byte and still gets a pointer that can be freed.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

// The compiler may call either form of delete for memory from the operator new above, so both must
// end in free.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace
{
using LockFunction = int (*)(pthread_mutex_t*);
// RTLD_NEXT looks past this binary's own definition to the next one in load order. Calling
// pthread_mutex_lock by name would come straight back to the replacement and recurse.
LockFunction RealLock()
{
    static const LockFunction real =
        reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    return real;
}
// Makes the lookup happen during static initialisation at the latest, so its own locks or
// allocations cannot fall inside a counted stretch.
const LockFunction gResolvedAtStart = RealLock();
}  // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    if (tCounting)
        ++tMutexLocks;
    return RealLock()(mutex);
}
#endif

namespace kittest
{
namespace
{

constexpr UInt32 kFrames = 256;

// Stereo packed float: 2 channels of 4 bytes give 8 bytes per frame, and one frame per packet
// makes the packet 8 bytes too.
aspl::StreamParameters FloatStream(aspl::Direction dir)
{
    aspl::StreamParameters params;
    params.Direction = dir;
    params.Format = {
        48000, kAudioFormatLinearPCM, kAudioFormatFlagsNativeFloatPacked, 8, 1, 8, 2, 32, 0};
    return params;
}

class RealtimeTest : public KitFixture
{
protected:
    void SetUp() override
    {
        aspl::DeviceParameters params;
        params.SampleRate = 48000;
        params.ZeroTimeStampPeriod = 4096;
        device = MakeDevice(params);
        input = device->AddStreamWithControlsAsync(FloatStream(aspl::Direction::Input));
        output = device->AddStreamWithControlsAsync(FloatStream(aspl::Direction::Output));
        plugin->AddDevice(device);
        ASSERT_EQ(kAudioHardwareNoError, Initialize());
        // Client 1 must be added before StartIO, and RunCycle passes the same ID in its calls.
        AudioServerPlugInClientInfo info = {1, 1, true, nullptr};
        ASSERT_EQ(kAudioHardwareNoError, Table().AddDeviceClient(ref, device->GetID(), &info));
        ASSERT_EQ(kAudioHardwareNoError, Table().StartIO(ref, device->GetID(), 1));
        // Sized once here for 256 frames of 2 samples, so the measured cycles reuse the memory and
        // allocate none themselves.
        buffer.assign(kFrames * 2, 0.5f);
    }

    // One host IO cycle; returns the number of driver calls made.
    int RunCycle(UInt64 counter)
    {
        const AudioObjectID id = device->GetID();
        AudioServerPlugInIOCycleInfo cycle = {};
        cycle.mIOCycleCounter = counter;
        cycle.mNominalIOBufferFrameSize = kFrames;
        // Output time runs two buffers ahead of input time: counter 2 gives input sample 512 and
        // output sample 1024.
        cycle.mInputTime.mSampleTime = Float64(counter * kFrames);
        cycle.mOutputTime.mSampleTime = Float64((counter + 2) * kFrames);
        int calls = 0;
        Float64 sample;
        UInt64 hostTime, seed;
        EXPECT_EQ(0, Table().GetZeroTimeStamp(ref, id, 1, &sample, &hostTime, &seed));
        ++calls;
        EXPECT_EQ(0, Table().BeginIOOperation(ref, id, 1, kAudioServerPlugInIOOperationCycle,
                                              kFrames, &cycle));
        ++calls;
        // A plain array on the stack, because a container on the heap would show up in the
        // allocation count.
        const std::pair<UInt32, AudioObjectID> ops[] = {
            {kAudioServerPlugInIOOperationReadInput, input->GetID()},
            {kAudioServerPlugInIOOperationProcessInput, input->GetID()},
            {kAudioServerPlugInIOOperationProcessMix, output->GetID()},
            {kAudioServerPlugInIOOperationWriteMix, output->GetID()},
        };
        // Four table calls per operation. With GetZeroTimeStamp and the Begin and End of the whole
        // cycle, a run makes 1 + 1 + 4 * 4 + 1 = 19 calls.
        for (const auto& [op, stream] : ops)
        {
            Boolean willDo = false, inPlace = false;
            EXPECT_EQ(0, Table().WillDoIOOperation(ref, id, 1, op, &willDo, &inPlace));
            EXPECT_TRUE(willDo);
            EXPECT_EQ(0, Table().BeginIOOperation(ref, id, 1, op, kFrames, &cycle));
            EXPECT_EQ(0, Table().DoIOOperation(ref, id, stream, 1, op, kFrames, &cycle,
                                               buffer.data(), nullptr));
            EXPECT_EQ(0, Table().EndIOOperation(ref, id, 1, op, kFrames, &cycle));
            calls += 4;
        }
        EXPECT_EQ(0, Table().EndIOOperation(ref, id, 1, kAudioServerPlugInIOOperationCycle, kFrames,
                                            &cycle));
        return calls + 1;
    }

    std::shared_ptr<aspl::Device> device;
    std::shared_ptr<aspl::Stream> input;
    std::shared_ptr<aspl::Stream> output;
    std::vector<Float32> buffer;
};

TEST_F(RealtimeTest, IOCallsAllocateNothingAndTakeOnlyTheIOLock)
{
    RunCycle(1);  // warm-up outside the count
    tAllocations = 0;
    tMutexLocks = 0;
    int calls = 0;
    tCounting = true;
    // Counters 2 to 101 make 100 cycles, so 1900 calls and as many locks are expected. The GetID
    // calls in RunCycle are counted as well, so they must neither lock nor allocate.
    for (UInt64 counter = 2; counter < 102; ++counter)
        calls += RunCycle(counter);
    // Counting stops before the checks, since reporting a failure allocates.
    tCounting = false;
    EXPECT_EQ(0, tAllocations);
    if (kCountsLocks)
    {
        EXPECT_EQ(calls, tMutexLocks) << "one IO-lock acquisition per call, nothing else";
    }
}

TEST_F(RealtimeTest, CountersSeeWhatTheyCount)
{
    // The counting itself works: a property call allocates and locks.
    tAllocations = 0;
    tMutexLocks = 0;
    tCounting = true;
    GetString(device->GetID(), Address(kAudioObjectPropertyName));
    tCounting = false;
    // If the replacements were not in effect, both totals would stay 0 and the allocation check of
    // the test above would pass without proving anything.
    EXPECT_GT(tAllocations, 0);
    if (kCountsLocks)
    {
        EXPECT_GT(tMutexLocks, 0);
    }
}

// IO on its own thread while the host's threads change what IO reads.
TEST_F(RealtimeTest, IOStaysConsistentWhileConfigurationChanges)
{
    std::atomic<bool> stop{false};
    std::atomic<long> cycles{0};
    std::thread io(
        [&]
        {
            // Runs until stop is set and 200 cycles are done. If the main thread finishes after 50
            // cycles, the loop goes on to 200, so both sides get real work whatever the
            // scheduling.
            for (UInt64 counter = 1; !stop.load() || cycles.load() < 200; ++counter)
            {
                RunCycle(counter);
                ++cycles;
            }
        });

    auto volume = device->GetVolumeControlByIndex(kAudioObjectPropertyScopeOutput, 0);
    auto mute = device->GetMuteControlByIndex(kAudioObjectPropertyScopeOutput, 0);
    for (int round = 0; round < 200; ++round)
    {
        volume->SetScalarValue(round % 2 ? 0.5f : 1.0f);
        mute->SetIsMuted(round % 3 == 0);
        device->SetIOHandler(std::make_shared<aspl::IORequestHandler>());
        // Client IDs run from 100 to 299, clear of the fixture's client 1. Odd rounds remove
        // theirs again, so 100 of them stay.
        AudioServerPlugInClientInfo info = {UInt32(100 + round), 1, true, nullptr};
        Table().AddDeviceClient(ref, device->GetID(), &info);
        if (round % 2)
            Table().RemoveDeviceClient(ref, device->GetID(), &info);
        auto extra = device->AddStreamAsync(aspl::Direction::Output);
        // Change requests wait in the host until they are performed, so the queue is drained after
        // the add and again after the removal.
        host.PerformQueued(ref);
        device->RemoveStreamAsync(extra);
        host.PerformQueued(ref);
    }
    stop = true;
    // The join must come before the final checks: it ends the IO thread's use of the device and of
    // this function's locals.
    io.join();
    EXPECT_GE(cycles.load(), 200);
    EXPECT_EQ(1u, device->GetStreamCount(aspl::Direction::Output));
    // The 100 clients left by even rounds plus client 1.
    EXPECT_EQ(101u, device->GetClientCount());
}

}  // namespace
}  // namespace kittest
