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
// Returns check's exit code (CheckReport: 0, 1, 11 or 12), each finding in its output.
int CheckCommand(const HostOptions& options);

}  // namespace halhost
