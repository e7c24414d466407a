// Product: what the host knows of the project's own plug-in, kept here and nowhere else in the
// host: where its bundle and the example companion are, the UIDs of its four devices, and the
// custom property on the plug-in object through which a companion application's path is
// registered. The generic layers (props, plugin, io) work with any plug-in. Main thread.
#pragma once
#include <CoreAudio/AudioServerPlugIn.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "plugin/Session.hpp"

namespace halhost
{

// 'qdlp': the plug-in object's list of registered companion application paths (CFString).
constexpr AudioObjectPropertySelector kAppPathProperty = 0x71646C70;

// The devices: a microphone fed through a hidden output, a speaker recorded through a hidden
// input.
constexpr const char* kMicrophoneUID = "com.tallowmere.mic.driver.microphone";
constexpr const char* kFeedUID = "com.tallowmere.mic.driver.feed";
constexpr const char* kSpeakerUID = "com.tallowmere.mic.driver.speaker";
constexpr const char* kTapUID = "com.tallowmere.mic.driver.speaker.tap";

// The bundle beside this executable's build folder, else the one the build named.
std::filesystem::path DefaultBundle();

// The example companion application bundle of the source tree.
std::filesystem::path ExampleCompanion();

// Registers a companion application path through kAppPathProperty and waits (up to `wait`)
// until the plug-in lists it and has stored its list. False when it did not take the path in
// that time (it drops paths it cannot accept).
bool RegisterAppPath(Session& session, const std::string& path, std::chrono::milliseconds wait);

}  // namespace halhost
