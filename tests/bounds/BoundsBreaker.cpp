// A small plug-in on the kit that reports one number or event a host must not take on trust,
// the one named by BREAK_MODE at build time ("none" reports nothing wrong). One device with an
// input and an output stream at 48 kHz; its zero time stamps follow host time on a period of
// 4096 frames, and each mode bends one thing:
//   nan-stamp     every stamp's sample time is NaN
//   far-host      from the 3rd period on, stamps' host times lie just below 2^63
//   falling       from the 3rd period on, each stamp's sample time is a period before the last
//   huge-rate     'nsrt' answers 1e300
//   inf-rate      'nsrt' answers infinity
//   big-size      'nsr#' claims a size of 3 GiB
//   storm         a thread of the plug-in announces 'lnam' of the device 10000 times a second,
//                 in bursts, and each StartIO announces a burst too
//   many-devices  300 devices without streams, each name read taking 10 ms
//   exec          at load the plug-in runs /bin/true and names its device after the outcome
//   huge-storage  the first StartIO writes 20 MiB to the host's storage
//   deep-storage  the first StartIO writes arrays nested 300000 deep to the host's storage
//   name-number   the device's 'lnam' answers a CFNumber
//   wide-list     the plug-in object's 'ownd' lists 200000 objects beyond its device, none of
//                 which answers anything
#include <aspl/Driver.hpp>

#include <CoreAudio/AudioServerPlugIn.h>
#include <mach/mach_time.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "breakers/BentProperties.hpp"
#include "breakers/BreakerDevice.hpp"
#include "breakers/BreakerMode.hpp"
#include "breakers/DriverEntry.hpp"
#include "breakers/PeriodTimeline.hpp"

extern char** environ;

namespace
{

using namespace quendrel::breakers;

constexpr UInt32 kPeriod = 4096;
constexpr int kBurst = 2000;  // announcements back to back, in storm mode

// "ran" when /bin/true could be started, else "refused (errno text)".
std::string RunProgram()
{
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    pid_t child = 0;
    const int error = posix_spawn(&child, program, nullptr, nullptr, argv, environ);
    if (error != 0)
        return std::string("refused (") + std::strerror(error) + ")";
    int status = 0;
    waitpid(child, &status, 0);
    // posix_spawn may report a failed exec through the child's status 127.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        return "refused (exit 127)";
    return "ran";
}

class BreakerDevice final : public BentProperties<aspl::Device>
{
public:
    using BentProperties::BentProperties;

protected:
    std::optional<UInt32> BentSize(const PropertyAsk& ask) const override
    {
        if (Mode("big-size") && ask.Selector == kAudioDevicePropertyAvailableNominalSampleRates)
            return 3u << 30;
        return std::nullopt;
    }

    bool BentAnswer(const PropertyAsk& ask, const PropertyBuffer& buffer) const override
    {
        if ((Mode("huge-rate") || Mode("inf-rate")) &&
            ask.Selector == kAudioDevicePropertyNominalSampleRate)
            return buffer.Put<Float64>(
                Mode("huge-rate") ? 1e300 : std::numeric_limits<Float64>::infinity());
        if (Mode("name-number") && ask.Selector == kAudioObjectPropertyName &&
            buffer.Size >= sizeof(CFTypeRef))
        {
            const SInt32 number = 42;
            return buffer.Put(
                static_cast<CFTypeRef>(CFNumberCreate(nullptr, kCFNumberSInt32Type, &number)));
        }
        // Slow, but the kit's answer.
        if (Mode("many-devices") && ask.Selector == kAudioObjectPropertyName)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return false;
    }

    // In storm mode every start also announces a burst from the caller's own thread, so a
    // host that runs IO meets the storm however its threads are scheduled.
    OSStatus StartIOImpl(UInt32 clientID, UInt32 startCount) override
    {
        if (Mode("huge-storage") && !stored_.exchange(true))
            StoreHugeValue();
        if (Mode("deep-storage") && !stored_.exchange(true))
            StoreDeepValue();
        if (Mode("storm"))
            for (int i = 0; i < kBurst; ++i)
                NotifyPropertiesChanged({kAudioObjectPropertyName});
        return aspl::Device::StartIOImpl(clientID, startCount);
    }

    OSStatus GetZeroTimeStampImpl(UInt32,
                                  Float64* outSampleTime,
                                  UInt64* outHostTime,
                                  UInt64* outSeed) override
    {
        const double periods = timeline_.PeriodsAt(mach_absolute_time());
        double sample = timeline_.SampleOf(periods);
        UInt64 host = timeline_.HostOf(periods);
        if (Mode("nan-stamp"))
            sample = std::numeric_limits<double>::quiet_NaN();
        if (Mode("far-host") && periods >= 2)
            host = (UInt64{1} << 63) - 1000 + static_cast<UInt64>(periods);
        if (Mode("falling") && periods >= 2)
            sample = (4.0 - periods) * kPeriod;
        *outSampleTime = sample;
        *outHostTime = host;
        *outSeed = 1;
        return kAudioHardwareNoError;
    }

private:
    void StoreHugeValue() const
    {
        const AudioServerPlugInHostRef host = GetContext()->Host.load();
        const std::vector<UInt8> bytes(20u << 20, 0x5A);
        const CFDataRef data =
            CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
        host->WriteToStorage(host, CFSTR("huge"), data);
        CFRelease(data);
    }

    void StoreDeepValue() const
    {
        const AudioServerPlugInHostRef host = GetContext()->Host.load();
        CFTypeRef value = CFSTR("bottom");
        for (int level = 0; level < 300000; ++level)
            value = CFArrayCreate(nullptr, &value, 1, &kCFTypeArrayCallBacks);  // kept: leaked
        host->WriteToStorage(host, CFSTR("deep"), value);
    }

    std::atomic<bool> stored_{false};
    PeriodTimeline timeline_{kRate, kPeriod};
};

// The plug-in object, which in wide-list mode owns a crowd of objects that do not exist.
class BreakerPlugIn final : public BentProperties<aspl::Plugin>
{
public:
    using BentProperties::BentProperties;

protected:
    std::optional<UInt32> BentSize(const PropertyAsk& ask) const override
    {
        if (Wide(ask))
            return (kWide + 1) * sizeof(AudioObjectID);
        return std::nullopt;
    }

    bool BentAnswer(const PropertyAsk& ask, const PropertyBuffer& buffer) const override
    {
        if (!Wide(ask))
            return false;
        const UInt32 count = std::min<UInt32>(buffer.Size / sizeof(AudioObjectID), kWide + 1);
        auto* ids = static_cast<AudioObjectID*>(buffer.Data);
        for (UInt32 i = 0; i < count; ++i)
            ids[i] = i == 0 ? GetDeviceByIndex(0)->GetID() : 1000 + i;
        *buffer.OutSize = count * sizeof(AudioObjectID);
        return true;
    }

private:
    static constexpr UInt32 kWide = 200000;

    static bool Wide(const PropertyAsk& ask)
    {
        return Mode("wide-list") && ask.Selector == kAudioObjectPropertyOwnedObjects;
    }
};

// The storm: announcements from a thread of the plug-in's own until the process exits (an exit
// hook stops and joins it, so it never calls a host that is being torn down).
std::atomic<bool> gStormStop{false};
std::thread gStorm;

void StopStorm()
{
    gStormStop = true;
    if (gStorm.joinable())
        gStorm.join();
}

void StartStorm(std::shared_ptr<const aspl::Context> context, std::shared_ptr<aspl::Device> device)
{
    gStorm = std::thread(
        [context, device]
        {
            // Announcements reach a host only once Initialize gave the plug-in one.
            while (!gStormStop && context->Host.load() == nullptr)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Bursts back to back, five a second: 10 kHz, and a storm by any measure however
            // the machine is loaded.
            while (!gStormStop)
            {
                for (int i = 0; i < kBurst && !gStormStop; ++i)
                    device->NotifyPropertiesChanged({kAudioObjectPropertyName});
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    std::atexit(StopStorm);
}

std::shared_ptr<aspl::Device> MakeDevice(std::shared_ptr<aspl::Context> context,
                                         const std::string& name,
                                         const std::string& uid,
                                         bool streams)
{
    aspl::DeviceParameters params = DeviceNamed(name);
    params.DeviceUID = uid;
    params.ZeroTimeStampPeriod = kPeriod;
    auto device = std::make_shared<BreakerDevice>(context, params);
    if (streams)
    {
        device->AddStreamAsync(InputAtRate());
        device->AddStreamAsync(aspl::Direction::Output);
    }
    return device;
}

std::shared_ptr<aspl::Driver> MakeDriver()
{
    auto context = std::make_shared<aspl::Context>();
    auto plugin = std::make_shared<BreakerPlugIn>(context);
    std::string name = "Bounds Breaker (" + std::string(kMode) + ")";
    if (Mode("exec"))
        name = "exec " + RunProgram();
    auto device = MakeDevice(context, name, "bounds-breaker:" + std::string(kMode), true);
    plugin->AddDevice(device);
    if (Mode("many-devices"))
        for (int i = 1; i < 300; ++i)
            plugin->AddDevice(MakeDevice(context, "Many " + std::to_string(i),
                                         "bounds-breaker:many:" + std::to_string(i), false));
    if (Mode("storm"))
        StartStorm(context, device);
    return std::make_shared<aspl::Driver>(context, plugin);
}

}  // namespace

extern "C" void* BoundsBreakerEntry(CFAllocatorRef, CFUUIDRef type)
{
    return DriverFor<MakeDriver>(type);
}
