#include "HostProcess.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

extern char** environ;

namespace halhost::test
{
namespace
{

std::string Slurp(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

HostResult RunHalHost(const std::vector<std::string>& arguments)
{
    char outName[] = "/tmp/hal-host-out-XXXXXX";
    char errName[] = "/tmp/hal-host-err-XXXXXX";
    const int out = mkstemp(outName);
    const int err = mkstemp(errName);
    std::vector<std::string> words = {HAL_HOST_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    HostResult result;
    pid_t pid = 0;
    if (posix_spawn(&pid, HAL_HOST_PATH, &actions, nullptr, argv.data(), environ) == 0)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out);
    close(err);
    result.Out = Slurp(outName);
    result.Err = Slurp(errName);
    unlink(outName);
    unlink(errName);
    return result;
}

HostChild StartHalHost(const std::vector<std::string>& arguments,
                       const std::string& input,
                       const std::string& output)
{
    HostChild child;
    char outName[] = "/tmp/hal-host-out-XXXXXX";
    char errName[] = "/tmp/hal-host-err-XXXXXX";
    const int out = mkstemp(outName);
    const int err = mkstemp(errName);
    child.OutName = output.empty() ? outName : output;
    child.ErrName = errName;
    if (!output.empty())
        unlink(outName);
    std::vector<std::string> words = {HAL_HOST_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    if (output.empty())
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t pid = 0;
    if (posix_spawn(&pid, HAL_HOST_PATH, &actions, nullptr, argv.data(), environ) == 0)
        child.Pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    close(out);
    close(err);
    return child;
}

HostResult WaitHalHost(HostChild& child)
{
    HostResult result;
    if (child.Pid > 0)
    {
        int status = 0;
        waitpid(child.Pid, &status, 0);
        result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        child.Pid = -1;
    }
    result.Out = Slurp(child.OutName);
    result.Err = Slurp(child.ErrName);
    unlink(child.ErrName.c_str());
    if (child.OutName.rfind("/tmp/hal-host-out-", 0) == 0)
        unlink(child.OutName.c_str());
    return result;
}

}  // namespace halhost::test
