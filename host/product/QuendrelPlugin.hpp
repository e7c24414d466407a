// QuendrelPlugin: what the host knows of the project's own plug-in, kept here and nowhere else
// in the host: where its bundle and the example companion are, how a companion application's
// path is registered through the plug-in's custom property, and the command line's help about
// it. The facts themselves (devices, the property, the storage key, the poll interval) are the
// plug-in's product table (src/product/ProductTable.hpp). The layers below (core to ops) work
// with any plug-in. Main thread.
#pragma once
#include <CoreAudio/AudioServerPlugIn.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "io/CycleTiming.hpp"
#include "product/ProductTable.hpp"
#include "props/ObjectTree.hpp"
#include "session/Session.hpp"

namespace halhost
{

// The plug-in's own facts (devices, 'qdlp', storage key) come from its product table.
namespace product = quendrel::product;

// The bundle beside this executable in its build folder or in an install (cmake --install),
// else the one the build named.
std::filesystem::path DefaultBundle();

// The example companion application bundle of an install beside this executable, else of the
// source tree.
std::filesystem::path ExampleCompanion();

// Writes `path` to kAppPathProperty and waits (up to `wait`) for the plug-in's notification of
// kAppPathProperty that says it has confirmed and stored its list, with the path in it. True
// when its list then holds the path (or held it already); false when no such notification came
// in that time (the plug-in drops what it does not accept, without a word). The host decides
// nothing about the path: the plug-in does.
bool RegisterAppPath(Session& session, const std::string& path, std::chrono::milliseconds wait);
// RegisterAppPath, throwing HostError (Value) when it fails, with what the plug-in did (the
// notifications, the list it answers), then what the host sees of the path on disk. Once the
// path is taken, waits (within the same `wait`) for the plug-in to list its devices.
void RequireAppPath(Session& session, const std::string& path, std::chrono::milliseconds wait);

// What the host sees of `path` that could explain why the plug-in dropped it, as a clause ("it
// does not exist"); empty when it sees nothing wrong. Said only after the plug-in has refused.
std::string AppPathHint(const std::string& path);

// For the project's plug-in, when `output` and `input` are the two ends of one loopback pair:
// the warning that cycles of `geometry` (offsets as the command line gives them, each device's
// own where it gives none) read back too late for what is played to still be there. A frame
// must still be readable when the input's cycle reads it, 3B + both offsets after the output's
// cycle of the same "now" began writing; the plug-in keeps the last LoopRing::ReadableFrames
// of each pair (a figure of its own, not published to a host). The host runs the schedule it
// was given all the same: what the plug-in then delivers is recorded. Empty for any other pair
// or plug-in, and when it fits.
std::string LoopbackLossWarning(const Session& session,
                                const DeviceNode& output,
                                const DeviceNode& input,
                                const CycleGeometry& geometry);

// "the plug-in accepts an absolute path to an existing .app bundle whose ... is ...".
std::string AcceptedAppPathsText();

// The help paragraph on when the plug-in publishes its devices and how often it looks.
std::string PresenceHelp();
// The property the plug-in keeps in its storage itself, as the help names it ("'qdlp'").
std::string StoredPropertyHelp();
// The help of run --register.
std::string RegisterHelp();

// For the project's plug-in with no device listed: that it has withdrawn its devices, why that
// usually happens and how to register a companion. Empty otherwise.
std::string WithdrawnDevicesText(const Session& session);

}  // namespace halhost
