// Commands: what each hal-host command does, given its parsed options. ExecuteCommand is the one
// boundary where a HostError becomes a one-line message and an exit code; the commands
// themselves throw. Main thread.
#pragma once
#include "commands/HostOptions.hpp"

namespace halhost
{

int ExecuteCommand(const HostOptions& options);

void InfoCommand(const HostOptions& options);
void GetCommand(const HostOptions& options);
void SetCommand(const HostOptions& options);
void RunCommand(const HostOptions& options);
// Until SIGINT, SIGTERM or SIGHUP.
void WatchCommand(const HostOptions& options);
// Returns false when a check failed (reported in its output).
bool DemoCommand(const HostOptions& options);
// Returns false when the driver broke a rule (each finding in its output).
bool CheckCommand(const HostOptions& options);

}  // namespace halhost
