// src/product/ProductTable.hpp
// The product's facts, each defined once: the four devices as data, and the constants beside
// them. MakeLoopDriver builds the devices by walking kDevices; the presence probes, hal-host,
// the soak, the fuzzers, the benches and the tests read the same table. Plain constants only:
// any thread, any time, and no include of the kit or the platform.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quendrel::product
{

// Which way a device's one stream runs.
enum class DeviceDirection
{
    Input,
    Output,
};

// Which loopback pair's ring a device writes (output) or reads (input).
enum class RingPair
{
    Microphone,
    Speaker,
};

struct DeviceEntry
{
    const char* Name;             // "lnam", as applications show it
    const char* UID;              // "uid ", what hidden devices are found by
    DeviceDirection Direction;    // of its one 48 kHz stereo float32 stream
    bool UserFacing;              // true: volume and mute; false: hidden, no controls
    bool CanBeDefault;            // may be the default device (user-facing ones only)
    std::uint32_t LatencyFrames;  // the device's own latency ('ltnc')
    RingPair Ring;                // the pair whose ring it writes or reads
};

inline constexpr DeviceEntry kMicrophone = {
    "Quendrel Microphone",
    "com.tallowmere.mic.driver.microphone",
    DeviceDirection::Input,
    true,
    true,
    0,
    RingPair::Microphone,
};
inline constexpr DeviceEntry kMicrophoneFeed = {
    "Quendrel Microphone Feed",
    "com.tallowmere.mic.driver.feed",
    DeviceDirection::Output,
    false,
    false,
    0,
    RingPair::Microphone,
};
inline constexpr DeviceEntry kSpeaker = {
    "Quendrel Speaker",
    "com.tallowmere.mic.driver.speaker",
    DeviceDirection::Output,
    true,
    true,
    4800,  // 100 ms
    RingPair::Speaker,
};
inline constexpr DeviceEntry kSpeakerTap = {
    "Quendrel Speaker Tap",
    "com.tallowmere.mic.driver.speaker.tap",
    DeviceDirection::Input,
    false,
    false,
    0,
    RingPair::Speaker,
};

// In publishing order, which is also the order they are withdrawn and shown again.
inline constexpr std::array<DeviceEntry, 4> kDevices = {kMicrophone, kMicrophoneFeed, kSpeaker,
                                                        kSpeakerTap};

// Every device's format.
inline constexpr std::uint32_t kSampleRate = 48000;
inline constexpr std::uint32_t kChannels = 2;

inline constexpr const char* kManufacturer = "Quendrel";  // of the plug-in and every device
inline constexpr const char* kModelUID = "com.tallowmere.mic.driver.model";
inline constexpr std::uint32_t kClockDomain = 0x51644D31;  // 'QdM1': one clock for all four

// The plug-in bundle's CFBundleIdentifier (the build writes the same into its Info.plist).
inline constexpr const char* kPluginBundleID = "com.tallowmere.mic.driver";

// The custom property through which the companion application registers where it lives: a
// CFString, on the plug-in object and on the Microphone Feed (the device the application
// already talks to, so it needs no other object).
inline constexpr std::uint32_t kAppPathProperty = 0x71646C70;  // 'qdlp'
// The plug-in storage key holding the confirmed paths.
inline constexpr const char* kAppPathsKey = "AppPaths";
// The most paths kept: the ones registered last, the oldest dropped.
inline constexpr std::size_t kMostAppPaths = 4;

// The companion application: its bundle identifiers, and where it is looked for by default
// (entries of the folder whose names begin with the prefix and end in ".app").
inline constexpr std::array<const char*, 2> kCompanionBundleIDs = {"com.tallowmere.mic",
                                                                   "com.tallowmere.mic.camtest"};
inline constexpr const char* kApplicationsFolder = "/Applications";
inline constexpr const char* kCompanionNamePrefix = "Quendrel";

// Seconds between the presence watcher's looks at the folder and the registered paths.
inline constexpr std::uint32_t kPresencePollSeconds = 60;

}  // namespace quendrel::product
