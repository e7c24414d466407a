// Cli: the command line of hal-host. ParseHostArgs is the only function that touches CLI11 and
// argv (DeclaredCommands reads the same declarations); ExecuteCommand (Commands.hpp) acts on
// what it returns.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "commands/HostOptions.hpp"

namespace halhost
{

// The parsed command line, or nothing with `exitCode` set: 0 after --help, 2 after a usage
// error (printed to standard error as one line ending "see hal-host CMD --help").
std::optional<HostOptions> ParseHostArgs(int argc, const char* const* argv, int& exitCode);

// A subcommand and the long options its --help lists (--help itself aside), as the parser
// declares them: for the tests that hold the documentation to them.
struct CommandOptions
{
    std::string Name;
    std::vector<std::string> Options;  // "--state", ...
};
std::vector<CommandOptions> DeclaredCommands();

// Parsers of the option values, for the parser and its tests.
std::optional<DeviceFile> ParseDeviceFile(const std::string& text);
std::optional<PropertyAssignment> ParseAssignment(const std::string& text);
std::optional<Timebase> ParseTimebase(const std::string& text);
// Why a timebase cannot serve a long uptime or a frame (see --help), or empty.
std::string TimebaseProblem(const Timebase& timebase);

}  // namespace halhost
