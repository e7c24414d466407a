// A plug-in executable whose factories misbehave the way a faulty plug-in can at load, one
// factory per fault, for the host's tests: a call that never returns (the factory,
// QueryInterface, Initialize), exit() in the factory, and crashes (SIGSEGV, SIGABRT) in the
// factory or in Initialize. Each factory has the factory's exact type.
#include <CoreAudio/AudioServerPlugIn.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace
{

[[noreturn]] void Never()
{
    for (;;)
        pause();
}

HRESULT HangingQuery(void*, REFIID, LPVOID*)
{
    Never();
}

HRESULT SelfQuery(void* driver, REFIID, LPVOID* out)
{
    *out = driver;
    return S_OK;
}

ULONG Count(void*)
{
    return 1;
}

OSStatus HangingInitialize(AudioServerPlugInDriverRef, AudioServerPlugInHostRef)
{
    Never();
}

OSStatus CrashingInitialize(AudioServerPlugInDriverRef, AudioServerPlugInHostRef)
{
    // A real fault, not a raised signal.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
    return 0;
}

AudioServerPlugInDriverInterface Interface(
    decltype(AudioServerPlugInDriverInterface::QueryInterface) query,
    decltype(AudioServerPlugInDriverInterface::Initialize) initialize)
{
    AudioServerPlugInDriverInterface table{};
    table.QueryInterface = query;
    table.AddRef = Count;
    table.Release = Count;
    table.Initialize = initialize;
    return table;
}

AudioServerPlugInDriverInterface gHangsInQuery = Interface(HangingQuery, nullptr);
AudioServerPlugInDriverInterface gHangsInInitialize = Interface(SelfQuery, HangingInitialize);
AudioServerPlugInDriverInterface gCrashesInInitialize = Interface(SelfQuery, CrashingInitialize);
AudioServerPlugInDriverInterface* gQuery = &gHangsInQuery;
AudioServerPlugInDriverInterface* gInitialize = &gHangsInInitialize;
AudioServerPlugInDriverInterface* gCrash = &gCrashesInInitialize;

}  // namespace

#define FACTORY(name) \
    extern "C" __attribute__((visibility("default"))) void* name(CFAllocatorRef, CFUUIDRef)

FACTORY(HangingFactory)
{
    Never();
}

FACTORY(ExitingFactory)
{
    std::exit(7);
}

FACTORY(SegfaultingFactory)
{
    std::raise(SIGSEGV);
    return nullptr;
}

FACTORY(AbortingFactory)
{
    std::abort();
}

FACTORY(HangsInQueryInterface)
{
    return &gQuery;
}

FACTORY(HangsInInitialize)
{
    return &gInitialize;
}

FACTORY(CrashesInInitialize)
{
    return &gCrash;
}
