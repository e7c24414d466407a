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

// A hal-host started and not yet waited for (to be signalled, or fed through a pipe).
struct HostChild
{
    int Pid = -1;
    std::string OutName;
    std::string ErrName;
};

// Starts hal-host with standard input from `input` and standard output into `output` (a
// temporary file when empty); WaitHalHost collects it as RunHalHost does.
HostChild StartHalHost(const std::vector<std::string>& arguments,
                       const std::string& input = "/dev/null",
                       const std::string& output = "");
HostResult WaitHalHost(HostChild& child);

}  // namespace halhost::test
