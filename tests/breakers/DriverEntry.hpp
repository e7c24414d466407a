// A breaker's factory: the driver MAKE assembles, made on the first call for the audio server's
// plug-in type (and kept for the life of the process); nothing for any other type.
#pragma once
#include <aspl/Driver.hpp>

#include <CoreAudio/AudioServerPlugIn.h>

#include <memory>

namespace quendrel::breakers
{

template <std::shared_ptr<aspl::Driver> (*Make)()>
void* DriverFor(CFUUIDRef type)
{
    if (!CFEqual(type, kAudioServerPlugInTypeUUID))
        return nullptr;
    static std::shared_ptr<aspl::Driver> driver = Make();
    return driver->GetReference();
}

}  // namespace quendrel::breakers
