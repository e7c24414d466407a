// LoopDriver.hpp: the settings record of the plug-in and the object tree it builds.
// The factory calls MakeLoopDriver once; tests call it with injected probes and host time.
// Nothing here is real-time; MakeLoopDriver runs on the thread that asks for the driver.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "presence/Presence.hpp"
#include "product/ProductTable.hpp"

namespace aspl
{
class Device;
class Driver;
class Plugin;
}  // namespace aspl

namespace quendrel
{

struct LoopClock;
class LoopRing;
class AppPresenceWatcher;

// The host clock: ticks of mach_absolute_time, or whatever a test substitutes.
using HostTimeFunction = std::uint64_t (*)();

// Settings handed to MakeLoopDriver. The defaults are the values the factory gives.
struct LoopOptions
{
    bool EnableTracing = false;           // true: the kit's trace lines go to the system log
    HostTimeFunction HostTime = nullptr;  // null: mach_absolute_time
    double HostTicksPerFrame = 0.0;       // used only when > 0; else from the host timebase
    bool WatchCompanionApp = true;        // false: no watcher, the devices stay published
    PresenceProbe Probe;                  // used only when both functions are set; else DiskProbe()
    // The folder DiskProbe() looks in when Probe is not complete.
    std::string ApplicationsFolder = product::kApplicationsFolder;
    // Seconds between the watcher's checks; 0: no thread.
    std::uint32_t PollSeconds = product::kPresencePollSeconds;
};

// The whole plug-in. Fields are released in reverse order: the watcher first, the rings last.
struct LoopDriver
{
    std::shared_ptr<LoopRing> MicRing;             // written by the Feed, read by the Microphone
    std::shared_ptr<LoopRing> SpeakerRing;         // written by the Speaker, read by the Tap
    std::shared_ptr<const LoopClock> Clock;        // the one timeline of all four devices
    std::shared_ptr<aspl::Device> Microphone;      // "Quendrel Microphone", input
    std::shared_ptr<aspl::Device> MicrophoneFeed;  // "Quendrel Microphone Feed", output, hidden
    std::shared_ptr<aspl::Device> Speaker;         // "Quendrel Speaker", output
    std::shared_ptr<aspl::Device> SpeakerTap;      // "Quendrel Speaker Tap", input, hidden
    std::shared_ptr<aspl::Plugin> Plugin;          // publishes the devices
    std::shared_ptr<aspl::Driver> Driver;          // its reference is what the factory returns
    std::shared_ptr<AppPresenceWatcher> Watcher;   // empty unless WatchCompanionApp
};

// The four devices in the product table's order (Microphone, Feed, Speaker, Tap).
std::array<std::shared_ptr<aspl::Device>, 4> DevicesOf(const LoopDriver& driver);

// Builds the complete, published tree. Throws only when memory runs out (or the first look at
// the applications folder throws); everything built so far is then released.
LoopDriver MakeLoopDriver(const LoopOptions& options);

}  // namespace quendrel
