// HostProcess: runs the built hal-host as a child process with arguments and collects its exit
// code, standard output and standard error (standard input is /dev/null unless given, output is
// never a terminal). Every launch goes through one spawn in HostProcess.cpp.
#pragma once
#include <chrono>
#include <optional>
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

// hal-host run with its standard output (and its standard error too when `errorToo`, as
// `2>&1 | head -0` would) on a pipe whose reader has already gone.
HostResult RunHalHostIntoClosedPipe(const std::vector<std::string>& arguments, bool errorToo);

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

// The process hal-host `pid` runs its session in (the one that loads the plug-in), once it has
// started one; -1 before, or after it has gone.
int SessionPid(int pid);

// hal-host started with its standard output on a pipe, read line by line while it runs
// (standard error is discarded). Killed on destruction if still running.
class RunningHost
{
public:
    // `environment`: the child's environment, or null for this process's own.
    explicit RunningHost(const std::vector<std::string>& arguments, char** environment = nullptr);
    ~RunningHost();
    RunningHost(const RunningHost&) = delete;
    RunningHost& operator=(const RunningHost&) = delete;

    // The next whole line, or nothing once `limit` (a failure guard) passes or output ends.
    std::optional<std::string> Line(std::chrono::seconds limit = std::chrono::seconds(60));

    // Sends the signal (0: none) and returns the exit status (128 + signal when it killed the
    // process).
    int Stop(int signal);

private:
    int pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

}  // namespace halhost::test
