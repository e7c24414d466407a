// BundleLoader: finds and loads an AudioServerPlugIn bundle as the audio server does: reads
// Contents/Info.plist, follows CFPlugInTypes (the AudioServerPlugIn type) to a factory UUID and
// CFPlugInFactories to the factory's symbol, dlopens Contents/MacOS/<CFBundleExecutable>, calls
// the factory with the type UUID and asks the result for the driver interface. Nothing else of
// the bundle is touched. Control thread only.
#pragma once
#include <CoreAudio/AudioServerPlugIn.h>

#include <chrono>
#include <filesystem>

#include "core/BundleInfo.hpp"

namespace halhost
{

// Reads and checks Info.plist. Throws HostError (Bundle) naming the bundle and the missing or
// malformed key.
BundleInfo ReadBundleInfo(const std::filesystem::path& bundle);

// A loaded driver: the library stays loaded for the life of the process (the plug-in's
// statics outlive any host object), so nothing here unloads it.
struct LoadedDriver
{
    BundleInfo Info;
    AudioServerPlugInDriverRef Driver = nullptr;
};

// The bundle's factory function, as CFPlugIn calls it.
using PlugInFactory = void* (*)(CFAllocatorRef allocator, CFUUIDRef requestedType);

// Loads the executable (once: later calls find it loaded) and returns its factory, not yet
// called. Throws HostError (Bundle) when it does not load or lacks the symbol.
PlugInFactory LoadFactory(const BundleInfo& info);

// Loads the executable and returns the driver interface (one reference, from QueryInterface;
// the factory's own reference is released), each call to the plug-in made through CallPlugIn
// under `callBound` (zero: directly). Throws HostError (Bundle) on any failure.
LoadedDriver LoadDriver(const BundleInfo& info, std::chrono::milliseconds callBound = {});

}  // namespace halhost
