// BundleLoader: loads the built plug-in bundle as the audio server does. Reads
// Contents/Info.plist, follows CFPlugInTypes for the AudioServerPlugIn type to a factory UUID
// and CFPlugInFactories to the factory's symbol, and dlopens Contents/MacOS/<executable>.
#pragma once

#include <string>

#include <CoreFoundation/CoreFoundation.h>

namespace quendrel::test
{

using FactoryFunction = void* (*)(CFAllocatorRef allocator, CFUUIDRef requestedType);

struct LoadedBundle
{
    std::string Executable;   // the path dlopened
    std::string FactoryUUID;  // as Info.plist names it
    std::string FactoryName;  // the symbol Info.plist maps it to
    void* Handle = nullptr;   // never closed: the driver lives until the process exits
    FactoryFunction Factory = nullptr;
    std::string Error;  // why loading failed, empty on success
};

// Loads the bundle at QUENDREL_BUNDLE_DIR (once per process; later calls return the same).
const LoadedBundle& LoadBundle();

// The AudioServerPlugIn type, as the audio server asks for it.
CFUUIDRef PlugInType();

}  // namespace quendrel::test
