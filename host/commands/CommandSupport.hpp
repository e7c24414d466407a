// CommandSupport: what the commands share around their session. Main thread.
#pragma once
#include <chrono>

#include "cli/HostOptions.hpp"
#include "session/Session.hpp"

namespace halhost
{

// --wait as a duration.
std::chrono::milliseconds WaitOf(const HostOptions& options);

// Closes the session, then throws HostError (State) when a storage write the plug-in asked for
// failed: the command's work is done, but what the plug-in keeps is not.
void CloseSession(Session& session);

}  // namespace halhost
