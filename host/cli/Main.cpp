// hal-host: parse the command line, run the command, exit with its code.
#include <cstdio>

#include "cli/Cli.hpp"
#include "commands/Commands.hpp"

int main(int argc, char** argv)
{
    // Whole lines reach a pipe as they are printed (watch, a script reading progress).
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int exitCode = 0;
    const auto options = halhost::ParseHostArgs(argc, argv, exitCode);
    if (!options)
        return exitCode;
    return halhost::ExecuteCommand(*options);
}
