// A small plug-in on the kit with one fault a supervised session must survive, chosen by
// BREAK_MODE at build time ("none" has none). One device, "Hostile (MODE)" with the UID
// "hostile:MODE", an input and an output stream at 48 kHz; the faults come after load, in IO:
//   hang-io       the 400th ReadInput never returns
//   hang-start    StartIO never returns
//   hang-zts      the 20th GetZeroTimeStamp never returns
//   hang-perform  the first StartIO asks for a configuration change whose Perform never returns
//   segv-io       the 400th ReadInput writes through a null pointer
//   exit-io       the 400th ReadInput calls exit(3)
//   abort-io      the 400th ReadInput calls abort()
//   throw-io      the 400th ReadInput throws (out of the driver call: nothing catches it)
//   segv-pass2    the 50th ReadInput after IO starts a second time writes through a null
//                 pointer (check's second pass); in the first, the 10th ReadInput fails
//   hang-pass2    the same, never returning instead
//   callback-exit a thread of its own calls the host's storage callback in a loop from
//                 Initialize on, for as long as the process lives
//   segv-init     Initialize writes through a null pointer
//   hang-init     Initialize never returns
//   signal-parent the first StartIO sends the process's parent SIGTERM and SIGHUP
//   signal-parent-forked  the same, from a process the plug-in starts for it (which then ends)
//   stop-self     the first StartIO starts a thread that stops the whole process (SIGSTOP)
//   fork-left     at load the plug-in starts a process of its own that waits for ever, and
//                 writes its id into the file HOSTILE_MARKER names
//   umask         at load the plug-in sets the file-creation mask to 0
//   chdir         at load the plug-in makes /proc, where no file can be made, the working
//                 directory
// In hang-start mode, StartIO first creates the file HOSTILE_MARKER names (if set): a test then
// knows the call is under way.
#include <aspl/Driver.hpp>

#include <CoreAudio/AudioServerPlugIn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "breakers/BreakerDevice.hpp"
#include "breakers/BreakerMode.hpp"
#include "breakers/DriverEntry.hpp"

namespace
{

using namespace quendrel::breakers;

// Late enough that the recorder's two seconds in flight have filled: frames were written.
constexpr UInt32 kFaultRead = 400;
constexpr UInt32 kFaultStamp = 20;
// In the second time IO runs; the first has a failed read then (a finding of its own).
constexpr UInt32 kSecondRunFaultRead = 50;
constexpr UInt32 kFirstRunFailedRead = 10;

[[noreturn]] void Never()
{
    for (;;)
        pause();
}

// Calls into the host until the process ends, as a plug-in's own thread may.
void CallBackForever(std::shared_ptr<const aspl::Context> context)
{
    AudioServerPlugInHostRef host = nullptr;
    while ((host = context->Host.load()) == nullptr)
        std::this_thread::yield();
    const CFStringRef key = CFSTR("hostile");
    for (;;)
    {
        CFPropertyListRef data = nullptr;
        if (host->CopyFromStorage(host, key, &data) == kAudioHardwareNoError && data != nullptr)
            CFRelease(data);
    }
}

void LeaveAProcess()
{
    const pid_t child = fork();
    if (child == 0)
        Never();
    if (const char* marker = std::getenv("HOSTILE_MARKER"))
        if (std::FILE* file = std::fopen(marker, "we"))
        {
            std::fprintf(file, "%d\n", static_cast<int>(child));
            std::fclose(file);
        }
}

class HostileDevice final : public aspl::Device
{
public:
    using aspl::Device::Device;

    std::string GetDeviceUID() const override { return "hostile:" + std::string(kMode); }

protected:
    OSStatus StartIOImpl(UInt32 clientID, UInt32 startCount) override
    {
        if (Mode("hang-start"))
        {
            if (const char* marker = std::getenv("HOSTILE_MARKER"))
                close(open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            Never();
        }
        if (Mode("signal-parent") && !signalled_.exchange(true))
        {
            kill(getppid(), SIGTERM);
            kill(getppid(), SIGHUP);
        }
        if (Mode("signal-parent-forked") && !signalled_.exchange(true))
        {
            // Never reaped: it stays a zombie of this process until the session ends.
            const pid_t host = getppid();
            if (fork() == 0)
            {
                kill(host, SIGTERM);
                kill(host, SIGHUP);
                _exit(0);
            }
        }
        if (Mode("stop-self") && !signalled_.exchange(true))
            std::thread([] { kill(getpid(), SIGSTOP); }).detach();
        if (startCount == 0)
        {
            ++runs_;
            runReads_ = 0;
        }
        if (Mode("hang-perform") && !changeAsked_.exchange(true))
            RequestConfigurationChange([] { Never(); });
        return aspl::Device::StartIOImpl(clientID, startCount);
    }

    OSStatus GetZeroTimeStampImpl(UInt32 clientID,
                                  Float64* outSampleTime,
                                  UInt64* outHostTime,
                                  UInt64* outSeed) override
    {
        if (Mode("hang-zts") && ++stamps_ == kFaultStamp)
            Never();
        return aspl::Device::GetZeroTimeStampImpl(clientID, outSampleTime, outHostTime, outSeed);
    }

    OSStatus DoIOOperationImpl(AudioObjectID streamID,
                               UInt32 clientID,
                               UInt32 operationID,
                               UInt32 ioBufferFrameSize,
                               const AudioServerPlugInIOCycleInfo* ioCycleInfo,
                               void* ioMainBuffer,
                               void* ioSecondaryBuffer) override
    {
        if (operationID == kAudioServerPlugInIOOperationReadInput && ++reads_ == kFaultRead)
        {
            if (Mode("hang-io"))
                Never();
            if (Mode("segv-io"))
            {
                volatile int* volatile nowhere = nullptr;
                *nowhere = 1;
            }
            if (Mode("exit-io"))
                std::exit(3);
            if (Mode("abort-io"))
                std::abort();
            if (Mode("throw-io"))
                throw std::runtime_error("hostile");
        }
        if (operationID == kAudioServerPlugInIOOperationReadInput &&
            (Mode("segv-pass2") || Mode("hang-pass2")))
        {
            ++runReads_;
            if (runs_ == 1 && runReads_ == kFirstRunFailedRead)
                return kAudioHardwareUnspecifiedError;
            if (runs_ == 2 && runReads_ == kSecondRunFaultRead)
            {
                if (Mode("hang-pass2"))
                    Never();
                volatile int* volatile nowhere = nullptr;
                *nowhere = 1;
            }
        }
        return aspl::Device::DoIOOperationImpl(streamID, clientID, operationID, ioBufferFrameSize,
                                               ioCycleInfo, ioMainBuffer, ioSecondaryBuffer);
    }

private:
    std::atomic<bool> changeAsked_{false};
    std::atomic<bool> signalled_{false};
    std::uint64_t reads_ = 0;             // the IO thread's
    std::uint64_t stamps_ = 0;            // the IO thread's
    std::atomic<std::uint64_t> runs_{0};  // times IO started from stopped
    std::uint64_t runReads_ = 0;          // the IO thread's, in this run
};

// Initialize's own faults, at load.
class HostileInitialize final : public aspl::DriverRequestHandler
{
public:
    OSStatus OnInitialize() override
    {
        if (Mode("hang-init"))
            Never();
        if (Mode("segv-init"))
        {
            volatile int* volatile nowhere = nullptr;
            *nowhere = 1;
        }
        return kAudioHardwareNoError;
    }
};

std::shared_ptr<aspl::Driver> MakeDriver()
{
    auto context = std::make_shared<aspl::Context>();
    auto device = std::make_shared<HostileDevice>(
        context, DeviceNamed("Hostile (" + std::string(kMode) + ")"));
    device->AddStreamAsync(InputAtRate());
    device->AddStreamAsync(aspl::Direction::Output);
    auto plugin = std::make_shared<aspl::Plugin>(context);
    plugin->AddDevice(device);
    if (Mode("callback-exit"))
        std::thread(CallBackForever, context).detach();
    if (Mode("fork-left"))
        LeaveAProcess();
    if (Mode("umask"))
        umask(0);
    if (Mode("chdir") && chdir("/proc") != 0)
        std::abort();
    auto driver = std::make_shared<aspl::Driver>(context, plugin);
    driver->SetDriverHandler(std::make_shared<HostileInitialize>());
    return driver;
}

}  // namespace

extern "C" void* HostileEntry(CFAllocatorRef, CFUUIDRef type)
{
    return DriverFor<MakeDriver>(type);
}
