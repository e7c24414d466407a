// hal-host: parse the command line, run the command, exit with its code.
#include "cli/Cli.hpp"
#include "commands/Commands.hpp"

int main(int argc, char** argv)
{
    int exitCode = 0;
    const auto options = halhost::ParseHostArgs(argc, argv, exitCode);
    if (!options)
        return exitCode;
    return halhost::ExecuteCommand(*options);
}
