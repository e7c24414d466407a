// DeviceIO.cpp: starting and stopping IO, zero time stamps, and the IO operations.
//
// Real-time: GetZeroTimeStamp, WillDo/Begin/Do/EndIOOperation take the device's IO lock and
// nothing else; streams, clients and handlers come from the lock-free IO snapshot. Nothing
// here allocates unless the device enables real-time tracing.

#include <aspl/Device.hpp>

#include <mach/mach_time.h>

namespace aspl
{

namespace
{

// Handed to per-client hooks when the host names no known client; constant-initialised, so
// the IO thread never runs a guarded static initialiser.
const std::shared_ptr<Client> kNoClient;

const char* OperationName(UInt32 operationID)
{
    // Returns string literals, so the trace in DoIOOperation can name the operation on the IO
    // thread without building or freeing a string. An ID outside the list gives "Unknown" rather
    // than null, which keeps the %s argument valid.
    switch (operationID)
    {
        case kAudioServerPlugInIOOperationThread:
            return "Thread";
        case kAudioServerPlugInIOOperationCycle:
            return "Cycle";
        case kAudioServerPlugInIOOperationReadInput:
            return "ReadInput";
        case kAudioServerPlugInIOOperationConvertInput:
            return "ConvertInput";
        case kAudioServerPlugInIOOperationProcessInput:
            return "ProcessInput";
        case kAudioServerPlugInIOOperationProcessOutput:
            return "ProcessOutput";
        case kAudioServerPlugInIOOperationMixOutput:
            return "MixOutput";
        case kAudioServerPlugInIOOperationProcessMix:
            return "ProcessMix";
        case kAudioServerPlugInIOOperationConvertMix:
            return "ConvertMix";
        case kAudioServerPlugInIOOperationWriteMix:
            return "WriteMix";
        default:
            return "Unknown";
    }
}

}  // namespace

// The IO entry points call this while they still hold ioMutex_, so with tracing on, the tracer's
// time is added to the time the lock is held. With tracing off the cost is one flag test.
// DoIOOperation does not use it, because its message also carries the stream and the operation
// name.
void Device::TraceRealtime(const char* name, OSStatus status) const
{
    if (params_.EnableRealtimeTracing)
        GetContext()->Tracer->Message("%s() objectID=%u status=%d", name, unsigned(GetID()),
                                      int(status));
}

/* Start and stop */

OSStatus Device::StartIO(AudioObjectID objectID, UInt32 clientID)
{
    // Repeats the dispatcher's lookup from the device's side: an ID that is not this device's own
    // is refused before the lock is taken or any state is touched.
    if (objectID != GetID())
        return kAudioHardwareBadObjectError;
    bool firstStart = false;
    {
        // The count is read, handed to StartIOImpl and stored under one hold of the lock, so two
        // clients starting together cannot both see 0 and both start the hardware. The mutex is
        // recursive, so a handler called from here may call back into the device on the same
        // thread.
        std::lock_guard<std::recursive_mutex> lock(ioMutex_);
        const UInt32 count = startCount_.load();
        // StartIOImpl gets the count as it was before this start: 0 means the first client. A
        // failure returns before the store, so a refused start leaves the count as it was and
        // needs no matching StopIO.
        const OSStatus status = StartIOImpl(clientID, count);
        if (status != kAudioHardwareNoError)
            return status;
        startCount_.store(count + 1);
        firstStart = count == 0;
    }
    // Runs after the lock is released, so IO calls do not wait for the notification. It is sent on
    // the change from 0 to 1: with three clients starting in turn, the counts seen are 0, 1 and 2,
    // and one notification goes out.
    if (firstStart)
        NotifyPropertyChanged(kAudioDevicePropertyDeviceIsRunning);
    return kAudioHardwareNoError;
}

OSStatus Device::StopIO(AudioObjectID objectID, UInt32 clientID)
{
    if (objectID != GetID())
        return kAudioHardwareBadObjectError;
    bool lastStop = false;
    {
        // The mirror of StartIO: the count is tested, passed on and lowered under one hold of the
        // lock, so a start on another thread cannot slip in between the handler's stop and the new
        // count.
        std::lock_guard<std::recursive_mutex> lock(ioMutex_);
        const UInt32 count = startCount_.load();
        // An unbalanced stop would wrap the count round and report a stopped device running.
        if (count == 0)
            return kAudioHardwareNotRunningError;
        // StopIOImpl gets the count before this stop, so 1 means the last client is leaving. If it
        // fails the count stays up and the device still counts as running.
        const OSStatus status = StopIOImpl(clientID, count);
        if (status != kAudioHardwareNoError)
            return status;
        startCount_.store(count - 1);
        lastStop = count == 1;
    }
    // Sent on the change from 1 to 0, again outside the lock. A stop that leaves other clients
    // running changes nothing that a listener of this property could see.
    if (lastStop)
        NotifyPropertyChanged(kAudioDevicePropertyDeviceIsRunning);
    return kAudioHardwareNoError;
}

OSStatus Device::StartIOImpl(UInt32, UInt32 startCount)
{
    // Later clients return here without reaching the handler. Resetting the anchor for them would
    // make the time line jump under clients already doing IO.
    if (startCount != 0)
        return kAudioHardwareNoError;
    ControlRequestHandler* handler = ioSnapshot_.Read()->ControlHandler.get();
    // The handler is asked before any timing field is written, so a refusal leaves the old time
    // line untouched and StartIO passes the status back to the host.
    const OSStatus status = handler->OnStartIO();
    if (status != kAudioHardwareNoError)
        return status;
    // The timeline starts afresh only with the first client; later starts join it.
    mach_timebase_info_data_t timebase = {1, 1};
    // The timebase gives nanoseconds per tick as numer/denom, so ticks per second is the inverse
    // times 1e9. With numer 125 and denom 3 that is 3 / 125 * 1e9 = 24,000,000. If the call fails,
    // ticksPerSecond_ keeps the value it had.
    if (mach_timebase_info(&timebase) == KERN_SUCCESS && timebase.numer != 0)
        ticksPerSecond_ = Float64(timebase.denom) / Float64(timebase.numer) * 1e9;
    // No positive rate equals 0, so the first GetZeroTimeStampImpl after a start works out
    // hostTicksPerFrame_ again from the ticksPerSecond_ just set.
    ticksRate_ = 0;
    // Taken after OnStartIO returns, so time the handler spends starting up does not count as
    // elapsed playing time. Sample time 0 corresponds to this host time.
    anchorHostTime_ = mach_absolute_time();
    periodCounter_ = 0;
    return kAudioHardwareNoError;
}

// OnStopIO runs for the last client only and its result is not consulted, so this implementation
// cannot refuse a stop. StopIO lowers the count after this returns.
OSStatus Device::StopIOImpl(UInt32, UInt32 startCount)
{
    if (startCount == 1)
        ioSnapshot_.Read()->ControlHandler->OnStopIO();
    return kAudioHardwareNoError;
}

/* Zero time stamps */

OSStatus Device::GetZeroTimeStamp(AudioObjectID objectID,
                                  UInt32 clientID,
                                  Float64* outSampleTime,
                                  UInt64* outHostTime,
                                  UInt64* outSeed)
{
    if (objectID != GetID())
        return kAudioHardwareBadObjectError;
    std::lock_guard<std::recursive_mutex> lock(ioMutex_);
    // The implementation writes to locals, so it never has to deal with a null output pointer, and
    // when it fails the caller's variables stay as they were.
    Float64 sampleTime = 0;
    UInt64 hostTime = 0;
    UInt64 seed = 0;
    const OSStatus status = GetZeroTimeStampImpl(clientID, &sampleTime, &hostTime, &seed);
    if (status == kAudioHardwareNoError)
    {
        // Kept for DoIOOperationImpl, which hands it to each IO hook as the zero time stamp. Both
        // sides run under ioMutex_, so a plain field is enough.
        lastZeroSampleTime_ = sampleTime;
        if (outSampleTime)
            *outSampleTime = sampleTime;
        if (outHostTime)
            *outHostTime = hostTime;
        if (outSeed)
            *outSeed = seed;
    }
    TraceRealtime("GetZeroTimeStamp", status);
    return status;
}

// Keeps a count of whole periods since the anchor and derives both times from it, instead of
// adding to the last result, so rounding errors do not build up. At 24,000,000 ticks a second and
// 48,000 Hz a frame is 500 ticks; with a period of 512 frames that is 256,000 ticks. The first
// call at or after anchor + 256,000 moves to sample time 512 and host time anchor + 256,000;
// earlier calls repeat sample time 0.
OSStatus Device::GetZeroTimeStampImpl(UInt32,
                                      Float64* outSampleTime,
                                      UInt64* outHostTime,
                                      UInt64* outSeed)
{
    const Float64 rate = GetNominalSampleRate();
    // The division is redone only when the rate differs from the cached one. Exact comparison is
    // right here because ticksRate_ is a copy of an earlier rate, not a computed value.
    if (rate != ticksRate_)
    {
        ticksRate_ = rate;
        // A rate that is not positive gives 0 instead of an infinite or negative frame length.
        hostTicksPerFrame_ = rate > 0 ? ticksPerSecond_ / rate : 0;
    }
    const UInt64 period = GetZeroTimeStampPeriod();
    const Float64 ticksPerPeriod = Float64(period) * hostTicksPerFrame_;
    const UInt64 now = mach_absolute_time();
    // At most one period per call: the host asks at least once per period.
    if (Float64(now) >= Float64(anchorHostTime_) + Float64(periodCounter_ + 1) * ticksPerPeriod)
        ++periodCounter_;
    *outSampleTime = Float64(periodCounter_ * period);
    *outHostTime = anchorHostTime_ + UInt64(Float64(periodCounter_) * ticksPerPeriod);
    *outSeed = 1;
    return kAudioHardwareNoError;
}

/* IO operations */

OSStatus Device::WillDoIOOperation(AudioObjectID objectID,
                                   UInt32 clientID,
                                   UInt32 operationID,
                                   Boolean* outWillDo,
                                   Boolean* outWillDoInPlace)
{
    if (objectID != GetID())
        return kAudioHardwareBadObjectError;
    std::lock_guard<std::recursive_mutex> lock(ioMutex_);
    const OSStatus status =
        WillDoIOOperationImpl(clientID, operationID, outWillDo, outWillDoInPlace);
    TraceRealtime("WillDoIOOperation", status);
    return status;
}

OSStatus Device::WillDoIOOperationImpl(UInt32,
                                       UInt32 operationID,
                                       Boolean* outWillDo,
                                       Boolean* outWillDoInPlace)
{
    // The stream counts come from one snapshot, so both answers describe the same set of streams
    // even if another thread changes the device meanwhile.
    auto state = ioSnapshot_.Read();
    const bool input = state->InputStreamCount > 0;
    const bool output = state->OutputStreamCount > 0;
    bool willDo = false;
    // Mixing decides which output path the host is asked to drive. With output streams and
    // EnableMixing off, MixOutput is claimed and each client's samples arrive separately. With it
    // on, ProcessMix and WriteMix are claimed instead and the mixed samples arrive once. A device
    // without streams in a direction claims nothing for it, and the operations not listed are
    // declined.
    switch (operationID)
    {
        case kAudioServerPlugInIOOperationReadInput:
        case kAudioServerPlugInIOOperationProcessInput:
            willDo = input;
            break;
        case kAudioServerPlugInIOOperationMixOutput:
            willDo = output && !params_.EnableMixing;
            break;
        case kAudioServerPlugInIOOperationProcessMix:
        case kAudioServerPlugInIOOperationWriteMix:
            willDo = output && params_.EnableMixing;
            break;
        default:
            break;
    }
    if (outWillDo)
        *outWillDo = willDo;
    // In place is reported whatever the operation, which matches DoIOOperationImpl: it works on
    // the main buffer and ignores the secondary one.
    if (outWillDoInPlace)
        *outWillDoInPlace = true;
    return kAudioHardwareNoError;
}

OSStatus Device::BeginIOOperation(AudioObjectID objectID,
                                  UInt32 clientID,
                                  UInt32 operationID,
                                  UInt32 ioBufferFrameSize,
                                  const AudioServerPlugInIOCycleInfo* ioCycleInfo)
{
    if (objectID != GetID())
        return kAudioHardwareBadObjectError;
    std::lock_guard<std::recursive_mutex> lock(ioMutex_);
    const OSStatus status =
        BeginIOOperationImpl(clientID, operationID, ioBufferFrameSize, ioCycleInfo);
    TraceRealtime("BeginIOOperation", status);
    return status;
}

// Claims nothing and succeeds; the work of a cycle is done in DoIOOperationImpl, so there is
// nothing to prepare here.
OSStatus Device::BeginIOOperationImpl(UInt32, UInt32, UInt32, const AudioServerPlugInIOCycleInfo*)
{
    return kAudioHardwareNoError;
}

OSStatus Device::EndIOOperation(AudioObjectID objectID,
                                UInt32 clientID,
                                UInt32 operationID,
                                UInt32 ioBufferFrameSize,
                                const AudioServerPlugInIOCycleInfo* ioCycleInfo)
{
    if (objectID != GetID())
        return kAudioHardwareBadObjectError;
    std::lock_guard<std::recursive_mutex> lock(ioMutex_);
    const OSStatus status =
        EndIOOperationImpl(clientID, operationID, ioBufferFrameSize, ioCycleInfo);
    TraceRealtime("EndIOOperation", status);
    return status;
}

// Nothing was set up in BeginIOOperationImpl, so there is nothing to undo.
OSStatus Device::EndIOOperationImpl(UInt32, UInt32, UInt32, const AudioServerPlugInIOCycleInfo*)
{
    return kAudioHardwareNoError;
}

OSStatus Device::DoIOOperation(AudioObjectID objectID,
                               AudioObjectID streamID,
                               UInt32 clientID,
                               UInt32 operationID,
                               UInt32 ioBufferFrameSize,
                               const AudioServerPlugInIOCycleInfo* ioCycleInfo,
                               void* ioMainBuffer,
                               void* ioSecondaryBuffer)
{
    if (objectID != GetID())
        return kAudioHardwareBadObjectError;
    std::lock_guard<std::recursive_mutex> lock(ioMutex_);
    const OSStatus status = DoIOOperationImpl(streamID, clientID, operationID, ioBufferFrameSize,
                                              ioCycleInfo, ioMainBuffer, ioSecondaryBuffer);
    // Traced here rather than through TraceRealtime so the message can tell streams and operations
    // apart. The lock is still held at this point.
    if (params_.EnableRealtimeTracing)
    {
        GetContext()->Tracer->Message("DoIOOperation() objectID=%u streamID=%u op=%s status=%d",
                                      unsigned(GetID()), unsigned(streamID),
                                      OperationName(operationID), int(status));
    }
    return status;
}

OSStatus Device::DoIOOperationImpl(AudioObjectID streamID,
                                   UInt32 clientID,
                                   UInt32 operationID,
                                   UInt32 ioBufferFrameSize,
                                   const AudioServerPlugInIOCycleInfo* ioCycleInfo,
                                   void* ioMainBuffer,
                                   void*)
{
    // Held until the method returns: stream and client below point into this snapshot's lists, and
    // the handler is reached through it.
    auto state = ioSnapshot_.Read();

    // A pointer to the list's own shared_ptr, not a copy, so the lookup avoids the atomic
    // reference count changes a copy would cost on the IO thread.
    const std::shared_ptr<Stream>* stream = nullptr;
    for (const std::shared_ptr<Stream>& candidate : state->Streams)
    {
        if (candidate->GetID() == streamID)
        {
            stream = &candidate;
            break;
        }
    }
    if (!stream)
        return kAudioHardwareIllegalOperationError;

    // A client missing from the snapshot is not an error, unlike a missing stream: the hooks are
    // still called, with an empty client pointer. A handler must therefore test the client before
    // using it.
    const std::shared_ptr<Client>* client = &kNoClient;
    for (const std::shared_ptr<Client>& candidate : state->Clients)
    {
        if (candidate->GetClientID() == clientID)
        {
            client = &candidate;
            break;
        }
    }

    // This first pass sorts out arguments before anything is dereferenced. An operation
    // WillDoIOOperationImpl never claims returns success here, without its buffer or cycle info
    // being looked at.
    switch (operationID)
    {
        case kAudioServerPlugInIOOperationReadInput:
        case kAudioServerPlugInIOOperationProcessInput:
        case kAudioServerPlugInIOOperationMixOutput:
        case kAudioServerPlugInIOOperationProcessMix:
        case kAudioServerPlugInIOOperationWriteMix:
            // Nothing to route without a cycle or a buffer.
            if (!ioCycleInfo || !ioMainBuffer)
                return kAudioHardwareIllegalOperationError;
            break;
        default:
            return kAudioHardwareNoError;
    }

    IORequestHandler& handler = *state->IOHandler;
    const Float64 zts = lastZeroSampleTime_;
    // Read after the null check on ioCycleInfo above. The two input operations pass the input time
    // to their hooks, the three output operations the output time.
    const Float64 inputTime = ioCycleInfo->mInputTime.mSampleTime;
    const Float64 outputTime = ioCycleInfo->mOutputTime.mSampleTime;
    // The process hooks and the per-client write take Float32 samples with frame and channel
    // counts. OnReadClientInput and OnWriteMixedOutput get the untyped buffer with a size in
    // bytes: 512 frames at 8 bytes a frame would be 4096.
    Float32* samples = static_cast<Float32*>(ioMainBuffer);
    // Each format read is a snapshot read with two atomic read-modify-writes, so only the
    // operations that take a channel count ask for one.
    const auto channels = [&stream] { return (*stream)->GetChannelCount(); };

    switch (operationID)
    {
        case kAudioServerPlugInIOOperationReadInput:
            handler.OnReadClientInput(*client, *stream, zts, inputTime, ioMainBuffer,
                                      (*stream)->ConvertFramesToBytes(ioBufferFrameSize));
            break;
        case kAudioServerPlugInIOOperationProcessInput:
            handler.OnProcessClientInput(*client, *stream, zts, inputTime, samples,
                                         ioBufferFrameSize, channels());
            break;
        case kAudioServerPlugInIOOperationMixOutput:
        {
            // Read once for both hooks, which saves a format read and guarantees that both see the
            // same channel count.
            const UInt32 count = channels();
            // The process hook must come first: both hooks get the same buffer, so what it changes
            // in place is what OnWriteClientOutput then receives.
            handler.OnProcessClientOutput(*client, *stream, zts, outputTime, samples,
                                          ioBufferFrameSize, count);
            handler.OnWriteClientOutput(*client, *stream, zts, outputTime, samples,
                                        ioBufferFrameSize, count);
            break;
        }
        case kAudioServerPlugInIOOperationProcessMix:
            handler.OnProcessMixedOutput(*stream, zts, outputTime, samples, ioBufferFrameSize,
                                         channels());
            break;
        case kAudioServerPlugInIOOperationWriteMix:
            handler.OnWriteMixedOutput(*stream, zts, outputTime, ioMainBuffer,
                                       (*stream)->ConvertFramesToBytes(ioBufferFrameSize));
            break;
        default:
            break;
    }
    return kAudioHardwareNoError;
}

}  // namespace aspl
