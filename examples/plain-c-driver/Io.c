/* Io.c: IO for the device. StartIO and StopIO count the clients that started (the host's
 * threads, under a mutex); the zero time stamps and the IO operations run on the device's IO
 * thread and touch only atomics and memory allocated with the driver, so they never allocate,
 * lock, block or call the system.
 *
 * The clock follows the platform's sample pattern: the timeline starts at sample time 0 at the
 * first StartIO, and each GetZeroTimeStamp advances it by at most one period, when host time has
 * passed the next period's start. The loopback keeps what WriteMix wrote, addressed by sample
 * time; ReadInput gives it back, and silence for any frame not written at that time. */
#include <mach/mach_time.h>
#include <math.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>

#include "PlainDriver.h"

static pthread_mutex_t gStartMutex = PTHREAD_MUTEX_INITIALIZER;
static atomic_uint gStartCount; /* clients that have started IO and not stopped */

static atomic_uint_least64_t gAnchorHostTime; /* host time of sample time 0 */
static atomic_uint_least64_t gPeriods;        /* periods since the anchor of the latest stamp */

/* The frames, and the sample time each was written for (INT64_MIN: never). */
static Float32 gRing[kPlainRingFrames * kPlainChannels];
static int64_t gRingSampleTime[kPlainRingFrames];

static void ForgetRing(void)
{
    for (size_t i = 0; i < kPlainRingFrames; ++i)
        gRingSampleTime[i] = INT64_MIN;
    memset(gRing, 0, sizeof gRing);
}

bool PlainIsRunning(void)
{
    return atomic_load(&gStartCount) > 0;
}

/* Tells the host 'goin' changed; it affects neither IO nor structure. */
static void RunningChanged(void)
{
    const AudioObjectPropertyAddress running = {kAudioDevicePropertyDeviceIsRunning,
                                                kAudioObjectPropertyScopeGlobal,
                                                kAudioObjectPropertyElementMain};
    AudioServerPlugInHostRef host = gPlainIdentity.Host;
    if (host != NULL)
        host->PropertiesChanged(host, kPlainObjectDevice, 1, &running);
}

OSStatus PlainStartIO(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client)
{
    (void)client;
    if (driver != gPlainDriverRef || device != kPlainObjectDevice)
        return kAudioHardwareBadObjectError;
    pthread_mutex_lock(&gStartMutex);
    const unsigned before = atomic_load(&gStartCount);
    if (before == 0)
    {
        /* A new timeline: no IO thread runs now, so nothing reads these meanwhile. */
        ForgetRing();
        atomic_store(&gPeriods, 0);
        atomic_store(&gAnchorHostTime, mach_absolute_time());
    }
    atomic_store(&gStartCount, before + 1);
    pthread_mutex_unlock(&gStartMutex);
    if (before == 0)
        RunningChanged();
    return kAudioHardwareNoError;
}

OSStatus PlainStopIO(AudioServerPlugInDriverRef driver, AudioObjectID device, UInt32 client)
{
    (void)client;
    if (driver != gPlainDriverRef || device != kPlainObjectDevice)
        return kAudioHardwareBadObjectError;
    pthread_mutex_lock(&gStartMutex);
    const unsigned before = atomic_load(&gStartCount);
    if (before > 0)
        atomic_store(&gStartCount, before - 1);
    pthread_mutex_unlock(&gStartMutex);
    if (before == 0)
        return kAudioHardwareIllegalOperationError; /* a stop without a start */
    if (before == 1)
        RunningChanged();
    return kAudioHardwareNoError;
}

OSStatus PlainGetZeroTimeStamp(AudioServerPlugInDriverRef driver,
                               AudioObjectID device,
                               UInt32 client,
                               Float64* outSampleTime,
                               UInt64* outHostTime,
                               UInt64* outSeed)
{
    (void)client;
    if (driver != gPlainDriverRef || device != kPlainObjectDevice)
        return kAudioHardwareBadObjectError;
    if (outSampleTime == NULL || outHostTime == NULL || outSeed == NULL)
        return kAudioHardwareIllegalOperationError;
    if (!PlainIsRunning())
        return kAudioHardwareNotRunningError;
    const Float64 ticksPerPeriod = gPlainIdentity.HostTicksPerFrame * kPlainPeriodFrames;
    const uint64_t anchor = atomic_load(&gAnchorHostTime);
    uint64_t periods = atomic_load(&gPeriods);
    /* One period at most a call, once host time has reached the next period's start. */
    const uint64_t next = anchor + (uint64_t)((Float64)(periods + 1) * ticksPerPeriod);
    if (mach_absolute_time() >= next &&
        atomic_compare_exchange_strong(&gPeriods, &periods, periods + 1))
        ++periods;
    *outSampleTime = (Float64)periods * kPlainPeriodFrames;
    *outHostTime = anchor + (uint64_t)((Float64)periods * ticksPerPeriod);
    *outSeed = 1;
    return kAudioHardwareNoError;
}

OSStatus PlainWillDoIOOperation(AudioServerPlugInDriverRef driver,
                                AudioObjectID device,
                                UInt32 client,
                                UInt32 operation,
                                Boolean* outWillDo,
                                Boolean* outWillDoInPlace)
{
    (void)client;
    if (driver != gPlainDriverRef || device != kPlainObjectDevice)
        return kAudioHardwareBadObjectError;
    if (outWillDo == NULL || outWillDoInPlace == NULL)
        return kAudioHardwareIllegalOperationError;
    /* The loopback needs only the two the interface requires, both in place. */
    *outWillDo = operation == kAudioServerPlugInIOOperationReadInput ||
                 operation == kAudioServerPlugInIOOperationWriteMix;
    *outWillDoInPlace = true;
    return kAudioHardwareNoError;
}

/* Begin and End bracket each operation; nothing to prepare or finish. */
OSStatus PlainBeginIOOperation(AudioServerPlugInDriverRef driver,
                               AudioObjectID device,
                               UInt32 client,
                               UInt32 operation,
                               UInt32 frames,
                               const AudioServerPlugInIOCycleInfo* cycle)
{
    (void)client;
    (void)operation;
    (void)frames;
    (void)cycle;
    if (driver != gPlainDriverRef || device != kPlainObjectDevice)
        return kAudioHardwareBadObjectError;
    return kAudioHardwareNoError;
}

OSStatus PlainEndIOOperation(AudioServerPlugInDriverRef driver,
                             AudioObjectID device,
                             UInt32 client,
                             UInt32 operation,
                             UInt32 frames,
                             const AudioServerPlugInIOCycleInfo* cycle)
{
    (void)client;
    (void)operation;
    (void)frames;
    (void)cycle;
    if (driver != gPlainDriverRef || device != kPlainObjectDevice)
        return kAudioHardwareBadObjectError;
    return kAudioHardwareNoError;
}

/* The ring slot of a sample time, also for times before 0. */
static size_t SlotOf(int64_t sampleTime)
{
    const int64_t slot = sampleTime % kPlainRingFrames;
    return (size_t)(slot < 0 ? slot + kPlainRingFrames : slot);
}

static void WriteMix(int64_t start, UInt32 frames, const Float32* mix)
{
    for (UInt32 i = 0; i < frames; ++i)
    {
        const size_t slot = SlotOf(start + i);
        memcpy(&gRing[slot * kPlainChannels], &mix[(size_t)i * kPlainChannels],
               kPlainChannels * sizeof(Float32));
        gRingSampleTime[slot] = start + i;
    }
}

static void ReadInput(int64_t start, UInt32 frames, Float32* input)
{
    for (UInt32 i = 0; i < frames; ++i)
    {
        const size_t slot = SlotOf(start + i);
        Float32* frame = &input[(size_t)i * kPlainChannels];
        if (gRingSampleTime[slot] == start + i)
            memcpy(frame, &gRing[slot * kPlainChannels], kPlainChannels * sizeof(Float32));
        else
            memset(frame, 0, kPlainChannels * sizeof(Float32));
    }
}

OSStatus PlainDoIOOperation(AudioServerPlugInDriverRef driver,
                            AudioObjectID device,
                            AudioObjectID stream,
                            UInt32 client,
                            UInt32 operation,
                            UInt32 frames,
                            const AudioServerPlugInIOCycleInfo* cycle,
                            void* mainBuffer,
                            void* secondaryBuffer)
{
    (void)client;
    (void)secondaryBuffer; /* both operations are in place */
    if (driver != gPlainDriverRef || device != kPlainObjectDevice)
        return kAudioHardwareBadObjectError;
    if (cycle == NULL || (mainBuffer == NULL && frames > 0))
        return kAudioHardwareIllegalOperationError;
    switch (operation)
    {
        case kAudioServerPlugInIOOperationReadInput:
            if (stream != kPlainObjectInputStream)
                return kAudioHardwareBadStreamError;
            ReadInput((int64_t)floor(cycle->mInputTime.mSampleTime), frames, mainBuffer);
            return kAudioHardwareNoError;
        case kAudioServerPlugInIOOperationWriteMix:
            if (stream != kPlainObjectOutputStream)
                return kAudioHardwareBadStreamError;
            WriteMix((int64_t)floor(cycle->mOutputTime.mSampleTime), frames, mainBuffer);
            return kAudioHardwareNoError;
        default:
            return kAudioHardwareUnsupportedOperationError; /* declined in WillDoIOOperation */
    }
}
