// CommandSupport: what the commands share around their session: opening it as the command
// needs (read-only or locked for writing, waiting within --wait), finding a property with the
// reason when a device is not there, printing a value, closing. Main thread.
#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands/HostOptions.hpp"
#include "session/Session.hpp"
#include "tasks/PropertyOps.hpp"

namespace halhost
{

// --wait as a duration.
std::chrono::milliseconds WaitOf(const HostOptions& options);
// The bound on each call into the plug-in at load (Session::Open): --wait, but never less than a
// healthy plug-in needs to load on a busy machine (--wait 0 asks only not to wait for devices).
std::chrono::milliseconds PlugInCallBound(const HostOptions& options);

enum class StateUse
{
    // info, get, watch: the folder need not be writable, nothing is stored
    ReadOnly,
    // set of what the plug-in stores: the folder's lock, waiting up to --wait for it
    Write,
    // set of anything else: the same, but a folder that cannot be written or locked serves as
    // for reading, and only a write the plug-in then attempts fails (exit 7)
    WriteIfStored,
};

// --sandbox as a request: hal-host's own paths it opens after loading the plug-in (the state
// folder; run's played files and the folders of its recordings) stay allowed.
SandboxRequest SandboxOf(const HostOptions& options);
// The applied sandbox, one line each: the ABI, what is allowed, what the kernel cannot refuse.
std::vector<std::string> SandboxLines(const Sandbox& sandbox);
// Printed to standard error, for the commands whose standard output is their value.
void SaySandbox(const Session& session);
// What every command's session opens with: --sandbox, --verbose and the bound on calls at load;
// the command adds its clock and how its store opens.
SessionOpening OpeningOf(const HostOptions& options);

// Opens the session of options.Bundle on options.StateFolder, then waits (within --wait) until
// its device list has settled, as every command that reads the object tree must.
std::shared_ptr<Session> OpenSettledSession(const HostOptions& options, StateUse use);

// ResolveProperty and RequireObject, and when the object named is not there, the reason: why
// the plug-in may have withdrawn its devices and how to bring them back.
ResolvedProperty ResolveOrExplain(const Session& session,
                                  const PropertyTarget& target,
                                  std::chrono::milliseconds wait);
AudioObjectID RequireObjectOrExplain(const Session& session,
                                     const std::string& text,
                                     std::chrono::milliseconds wait);

// Writes one --set assignment (resolved within `wait`) and reads the property back: what the
// plug-in then answers.
std::pair<ResolvedProperty, PropertyValue> ApplyAssignment(Session& session,
                                                           const PropertyAssignment& assignment,
                                                           std::chrono::milliseconds wait);

// The value as the command prints it: the text (control characters escaped) or, with --json,
// one JSON object naming the property.
std::string ValueOutput(const HostOptions& options,
                        const ResolvedProperty& property,
                        const PropertyValue& value,
                        const std::string& note = {});

// For a property a device's control answered: "'lcsv' of device 8 answered by its control 10
// (class 'vlme')"; empty otherwise.
std::string ControlNote(const ResolvedProperty& property);

// Closes the session, then throws HostError (State) when a storage write the plug-in asked for
// failed: the command's work is done, but what the plug-in keeps is not.
void CloseSession(Session& session);

}  // namespace halhost
