/*
 * Puts a counting layer between the host's IO code and a driver: a function table whose entries
 * ignore the reference they are called with and forward to the real driver in gReal. Two entries
 * do more. GetZeroTimeStamp opens the calling thread's window before forwarding, and
 * EndIOOperation commits it after, so the driver work in between is counted without the other
 * entries taking part. The constructor must fill the globals and the table before a call arrives
 * through it.
 */
#include "CycleWindow.hpp"

#include "support/RtTally.hpp"

namespace rttest
{
namespace
{

// Shared by all the forwarders and written without a lock, so it may change only while no IO
// thread is running. A second CycleWindow would redirect the first one's calls too.
AudioServerPlugInDriverRef gReal = nullptr;
std::thread::id gControlThread;

// Whichever thread did not construct the window counts as an IO thread, a helper thread included.
bool OnIoThread() noexcept
{
    return std::this_thread::get_id() != gControlThread;
}

OSStatus GetZeroTimeStamp(AudioServerPlugInDriverRef,
                          AudioObjectID device,
                          UInt32 client,
                          Float64* sample,
                          UInt64* host,
                          UInt64* seed)
{
    // Each cycle asks first thing; what the thread did since the last cycle's end is dropped.
    if (OnIoThread())
    {
        // With no tally for this thread, the call is still forwarded but nothing is counted.
        ThreadTally* tally = ThisThreadTally();
        if (tally != nullptr)
        {
            tally->Device = device;
            // Counts cycles begun, not cycles finished: 64 * 512 frames run at 512 a cycle give
            // 64.
            ++tally->Cycles;
            OpenWindow(tally);
        }
    }
    return (*gReal)->GetZeroTimeStamp(gReal, device, client, sample, host, seed);
}

OSStatus EndIOOperation(AudioServerPlugInDriverRef,
                        AudioObjectID device,
                        UInt32 client,
                        UInt32 operation,
                        UInt32 frames,
                        const AudioServerPlugInIOCycleInfo* cycle)
{
    // Forwarded before the commit, so that the driver's own work in this call is counted too.
    const OSStatus status =
        (*gReal)->EndIOOperation(gReal, device, client, operation, frames, cycle);
    if (OnIoThread())
        CommitWindow();
    return status;
}

// What the host's IO code calls besides: passed on with the real reference, since the
// plug-in finds itself through it.
OSStatus AddDeviceClient(AudioServerPlugInDriverRef,
                         AudioObjectID device,
                         const AudioServerPlugInClientInfo* info)
{
    return (*gReal)->AddDeviceClient(gReal, device, info);
}

OSStatus RemoveDeviceClient(AudioServerPlugInDriverRef,
                            AudioObjectID device,
                            const AudioServerPlugInClientInfo* info)
{
    return (*gReal)->RemoveDeviceClient(gReal, device, info);
}

OSStatus StartIO(AudioServerPlugInDriverRef, AudioObjectID device, UInt32 client)
{
    return (*gReal)->StartIO(gReal, device, client);
}

OSStatus StopIO(AudioServerPlugInDriverRef, AudioObjectID device, UInt32 client)
{
    return (*gReal)->StopIO(gReal, device, client);
}

OSStatus WillDoIOOperation(AudioServerPlugInDriverRef,
                           AudioObjectID device,
                           UInt32 client,
                           UInt32 operation,
                           Boolean* will,
                           Boolean* inPlace)
{
    return (*gReal)->WillDoIOOperation(gReal, device, client, operation, will, inPlace);
}

OSStatus BeginIOOperation(AudioServerPlugInDriverRef,
                          AudioObjectID device,
                          UInt32 client,
                          UInt32 operation,
                          UInt32 frames,
                          const AudioServerPlugInIOCycleInfo* cycle)
{
    return (*gReal)->BeginIOOperation(gReal, device, client, operation, frames, cycle);
}

OSStatus DoIOOperation(AudioServerPlugInDriverRef,
                       AudioObjectID device,
                       AudioObjectID stream,
                       UInt32 client,
                       UInt32 operation,
                       UInt32 frames,
                       const AudioServerPlugInIOCycleInfo* cycle,
                       void* main,
                       void* secondary)
{
    return (*gReal)->DoIOOperation(gReal, device, stream, client, operation, frames, cycle, main,
                                   secondary);
}

}  // namespace

CycleWindow::CycleWindow(AudioServerPlugInDriverRef real)
{
    // Both globals are set before the table is filled; the thread running this line becomes the
    // uncounted one.
    gReal = real;
    gControlThread = std::this_thread::get_id();
    // Only what the IO code calls; the rest stays null.
    interface_.AddDeviceClient = AddDeviceClient;
    // An entry left out is a null pointer to call through, so another driver function used by the
    // IO code needs a forwarder and a line here.
    interface_.RemoveDeviceClient = RemoveDeviceClient;
    interface_.StartIO = StartIO;
    interface_.StopIO = StopIO;
    interface_.GetZeroTimeStamp = GetZeroTimeStamp;
    interface_.WillDoIOOperation = WillDoIOOperation;
    interface_.BeginIOOperation = BeginIOOperation;
    interface_.DoIOOperation = DoIOOperation;
    interface_.EndIOOperation = EndIOOperation;
}

CycleWindow::~CycleWindow()
{
    // IO threads must have ended by now, since a forwarder would dereference null. The tests
    // declare the window before their DeviceIo objects, which are therefore destroyed first.
    gReal = nullptr;
}

}  // namespace rttest
