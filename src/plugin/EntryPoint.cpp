// EntryPoint.cpp: QuendrelMicrophoneEntryPoint, the bundle's only exported function. The audio
// server calls it (any thread) with the AudioServerPlugIn type and gets the one driver.

#include <CoreAudio/AudioServerPlugIn.h>
#include <CoreFoundation/CoreFoundation.h>
#include <aspl/Driver.hpp>

#include "plugin/LoopDriver.hpp"

namespace
{

// The plug-in's settings are LoopOptions' defaults (the Mach host clock and timebase, the
// companion app watched on disk every product::kPresencePollSeconds), with tracing only in a
// build configured with -DQUENDREL_TRACING=ON (the kit's trace lines then go to syslog as
// "[aspl] ...": `log stream --predicate 'eventMessage CONTAINS "[aspl]"'` on macOS,
// `journalctl -f | grep aspl` or /var/log/syslog on Linux).
quendrel::LoopOptions FactoryOptions()
{
    quendrel::LoopOptions options;
#ifdef QUENDREL_TRACING
    options.EnableTracing = true;
#endif
    return options;
}

}  // namespace

// The allocator is ignored. Null for any other type, or when the driver cannot be built (the
// next call then builds afresh): an exception must never reach the audio server.
extern "C" __attribute__((visibility("default"))) void* QuendrelMicrophoneEntryPoint(
    CFAllocatorRef allocator,
    CFUUIDRef requestedType)
{
    (void)allocator;
    try
    {
        if (requestedType == nullptr || !CFEqual(requestedType, kAudioServerPlugInTypeUUID))
            return nullptr;
        const quendrel::LoopOptions options = FactoryOptions();
        // Built once; a build that throws leaves it unbuilt, so a later call tries again.
        static const quendrel::LoopDriver driver = quendrel::MakeLoopDriver(options);
        return driver.Driver->GetReference();
    }
    catch (...)
    {
        return nullptr;
    }
}
