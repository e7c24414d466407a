// HostProcess: runs the built hal-host with arguments and collects its exit code, standard
// output and standard error (standard input is closed, output is not a terminal).
#pragma once
#include <string>
#include <vector>

namespace halhost::test
{

struct HostResult
{
    int ExitCode = -1;  // the exit status, or 128 + signal
    std::string Out;
    std::string Err;
};

HostResult RunHalHost(const std::vector<std::string>& arguments);

}  // namespace halhost::test
