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
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace
{

constexpr std::string_view kMode = BREAK_MODE;
constexpr UInt32 kPeriod = 4096;
constexpr Float64 kRate = 48000.0;
constexpr int kBurst = 2000;  // announcements back to back, in storm mode

bool Mode(std::string_view mode)
{
    return kMode == mode;
}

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

class BreakerDevice final : public aspl::Device
{
public:
    BreakerDevice(std::shared_ptr<const aspl::Context> context,
                  const aspl::DeviceParameters& params)
        : aspl::Device(std::move(context), params)
    {
        mach_timebase_info_data_t timebase{};
        mach_timebase_info(&timebase);
        ticksPerPeriod_ =
            static_cast<double>(timebase.denom) / timebase.numer * 1e9 / kRate * kPeriod;
        anchor_ = mach_absolute_time();
    }

    OSStatus GetPropertyDataSize(AudioObjectID objectID,
                                 pid_t clientPID,
                                 const AudioObjectPropertyAddress* address,
                                 UInt32 qualifierDataSize,
                                 const void* qualifierData,
                                 UInt32* outDataSize) const override
    {
        if (Mode("big-size") &&
            address->mSelector == kAudioDevicePropertyAvailableNominalSampleRates)
        {
            *outDataSize = 3u << 30;
            return kAudioHardwareNoError;
        }
        return aspl::Device::GetPropertyDataSize(objectID, clientPID, address, qualifierDataSize,
                                                 qualifierData, outDataSize);
    }

    OSStatus GetPropertyData(AudioObjectID objectID,
                             pid_t clientPID,
                             const AudioObjectPropertyAddress* address,
                             UInt32 qualifierDataSize,
                             const void* qualifierData,
                             UInt32 inDataSize,
                             UInt32* outDataSize,
                             void* outData) const override
    {
        if ((Mode("huge-rate") || Mode("inf-rate")) &&
            address->mSelector == kAudioDevicePropertyNominalSampleRate &&
            inDataSize >= sizeof(Float64))
        {
            const Float64 rate =
                Mode("huge-rate") ? 1e300 : std::numeric_limits<Float64>::infinity();
            std::memcpy(outData, &rate, sizeof rate);
            *outDataSize = sizeof rate;
            return kAudioHardwareNoError;
        }
        if (Mode("name-number") && address->mSelector == kAudioObjectPropertyName &&
            inDataSize >= sizeof(CFTypeRef))
        {
            const SInt32 number = 42;
            const CFTypeRef answer = CFNumberCreate(nullptr, kCFNumberSInt32Type, &number);
            std::memcpy(outData, &answer, sizeof answer);
            *outDataSize = sizeof answer;
            return kAudioHardwareNoError;
        }
        if (Mode("many-devices") && address->mSelector == kAudioObjectPropertyName)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return aspl::Device::GetPropertyData(objectID, clientPID, address, qualifierDataSize,
                                             qualifierData, inDataSize, outDataSize, outData);
    }

protected:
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
        const UInt64 now = mach_absolute_time();
        const double periods = now > anchor_ ? std::floor((now - anchor_) / ticksPerPeriod_) : 0.0;
        double sample = periods * kPeriod;
        UInt64 host = anchor_ + static_cast<UInt64>(periods * ticksPerPeriod_);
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
    UInt64 anchor_ = 0;
    double ticksPerPeriod_ = 0.0;
};

// The plug-in object, which in wide-list mode owns a crowd of objects that do not exist.
class BreakerPlugIn final : public aspl::Plugin
{
public:
    using aspl::Plugin::Plugin;

    OSStatus GetPropertyDataSize(AudioObjectID objectID,
                                 pid_t clientPID,
                                 const AudioObjectPropertyAddress* address,
                                 UInt32 qualifierDataSize,
                                 const void* qualifierData,
                                 UInt32* outDataSize) const override
    {
        if (Wide(address))
        {
            *outDataSize = (kWide + 1) * sizeof(AudioObjectID);
            return kAudioHardwareNoError;
        }
        return aspl::Plugin::GetPropertyDataSize(objectID, clientPID, address, qualifierDataSize,
                                                 qualifierData, outDataSize);
    }

    OSStatus GetPropertyData(AudioObjectID objectID,
                             pid_t clientPID,
                             const AudioObjectPropertyAddress* address,
                             UInt32 qualifierDataSize,
                             const void* qualifierData,
                             UInt32 inDataSize,
                             UInt32* outDataSize,
                             void* outData) const override
    {
        if (Wide(address))
        {
            const UInt32 count = std::min<UInt32>(inDataSize / sizeof(AudioObjectID), kWide + 1);
            auto* ids = static_cast<AudioObjectID*>(outData);
            for (UInt32 i = 0; i < count; ++i)
                ids[i] = i == 0 ? GetDeviceByIndex(0)->GetID() : 1000 + i;
            *outDataSize = count * sizeof(AudioObjectID);
            return kAudioHardwareNoError;
        }
        return aspl::Plugin::GetPropertyData(objectID, clientPID, address, qualifierDataSize,
                                             qualifierData, inDataSize, outDataSize, outData);
    }

private:
    static constexpr UInt32 kWide = 200000;

    static bool Wide(const AudioObjectPropertyAddress* address)
    {
        return Mode("wide-list") && address->mSelector == kAudioObjectPropertyOwnedObjects;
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
    aspl::DeviceParameters params;
    params.Name = name;
    params.DeviceUID = uid;
    params.SampleRate = static_cast<UInt32>(kRate);
    params.ChannelCount = 2;
    params.ZeroTimeStampPeriod = kPeriod;
    auto device = std::make_shared<BreakerDevice>(context, params);
    if (streams)
    {
        aspl::StreamParameters input;
        input.Direction = aspl::Direction::Input;
        input.Format.mSampleRate = kRate;
        device->AddStreamAsync(input);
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
    if (!CFEqual(type, kAudioServerPlugInTypeUUID))
        return nullptr;
    static std::shared_ptr<aspl::Driver> driver = MakeDriver();
    return driver->GetReference();
}
