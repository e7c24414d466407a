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

// The bundle beside this executable's build folder, else the one the build named.
std::filesystem::path DefaultBundle();

// The example companion application bundle of the source tree.
std::filesystem::path ExampleCompanion();

// Registers a companion application path through kAppPathProperty and waits (up to `wait`)
// for the plug-in's notification of kAppPathProperty that says it has confirmed and stored its
// list, with the path in it. False when it did not take the path in that time (it drops paths
// it cannot accept).
bool RegisterAppPath(Session& session, const std::string& path, std::chrono::milliseconds wait);
// RegisterAppPath, throwing HostError (Value) with the reason when it fails: at once, without
// writing, when AppPathNeverTaken names one; else, after `wait`, that a longer wait may help.
// Once the path is taken, waits (within the same `wait`) for the plug-in to list its devices.
void RequireAppPath(Session& session, const std::string& path, std::chrono::milliseconds wait);

// Why the plug-in could never take `path` (its rule: IsAcceptableAppPath, then its probe finds
// a companion bundle there or cannot tell), as a clause ("it does not exist"); empty when it
// could.
std::string AppPathNeverTaken(const std::string& path);

// For the project's plug-in, when `output` and `input` are the two ends of one loopback pair:
// throws HostError (Usage) when cycles of `geometry` (offsets as the command line gives them,
// each device's own where it gives none) would lose what is played before it is read back. A
// frame must still be readable when the input's cycle reads it, 3B + both offsets after the
// output's cycle of the same "now" began writing; the ring keeps the last
// LoopRing::ReadableFrames. Nothing for any other pair or plug-in.
void RequireLoopbackFits(const Session& session,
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
