/*
 * Starts hal-host with chosen standard streams, gathers what it prints and turns its end into one
 * exit code. For a run that is collected as a whole, output goes to temporary files, which are
 * read once the child has been waited for and then removed, so a child with much to say never
 * blocks on a full pipe. RunningHost uses a pipe instead and hands out lines while the child runs.
 * A child must be waited for exactly once, so its pid is set to -1 afterwards wherever an object
 * keeps it.
 */
#include "HostProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

// POSIX leaves the declaration of this variable to the program. It stands outside the namespace so
// that it names the C library's own.
extern char** environ;

namespace halhost::test
{
namespace
{

// A file that cannot be opened reads as an empty string, not as an error.
std::string Slurp(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Where a child's standard stream goes: a file opened by path, or a descriptor of ours.
struct Stream
{
    std::string Path;  // opened in the child when set
    int Fd = -1;       // else duplicated
    // Used only together with Path. The default suits standard input; an output opened by path has
    // to bring its own flags.
    int Flags = O_RDONLY;
};

// The waits here ask only for children that have ended, so a status is either an exit or a signal.
// An exit with 3 gives 3, and a death by SIGKILL, signal 9, gives 137.
int ExitStatus(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The one launch of hal-host: its three standard streams as given, the other descriptors of
// this process closed in the child; -1 when it could not be started.
int Spawn(const std::vector<std::string>& arguments,
          const Stream& in,
          const Stream& out,
          const Stream& err,
          char** environment,
          const std::vector<int>& closeInChild = {})
{
    // The strings are copied because argv needs writable characters. All the words are in place
    // before their pointers are taken, since a growing vector would move them.
    std::vector<std::string> words = {HAL_HOST_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int target = 0;
    for (const Stream* stream : {&in, &out, &err})
    {
        if (!stream->Path.empty())
            posix_spawn_file_actions_addopen(&actions, target, stream->Path.c_str(), stream->Flags,
                                             0644);
        else
            posix_spawn_file_actions_adddup2(&actions, stream->Fd, target);
        ++target;
    }
    // File actions run in the order they were added, so these descriptors are closed after the
    // three streams have been set up.
    for (int fd : closeInChild)
        posix_spawn_file_actions_addclose(&actions, fd);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, HAL_HOST_PATH, &actions, nullptr, argv.data(),
                                    environment != nullptr ? environment : environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number instead of setting errno, and zero means that it
    // started.
    return started == 0 ? pid : -1;
}

constexpr int kWrite = O_WRONLY | O_CREAT | O_TRUNC;

}  // namespace

HostResult RunHalHost(const std::vector<std::string>& arguments)
{
    HostChild child = StartHalHost(arguments);
    return WaitHalHost(child);
}

HostResult RunHalHostIntoClosedPipe(const std::vector<std::string>& arguments, bool errorToo)
{
    HostResult result;
    int out[2];
    if (pipe(out) != 0)
        return result;
    // The reading end goes before the child exists, so even its first write finds no reader.
    close(out[0]);
    char errName[] = "/tmp/hal-host-err-XXXXXX";
    const int err = mkstemp(errName);
    const pid_t pid = Spawn(arguments, Stream{"/dev/null"}, Stream{"", out[1]},
                            Stream{"", errorToo ? out[1] : err}, nullptr);
    close(out[1]);
    close(err);
    if (pid > 0)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        result.ExitCode = ExitStatus(status);
    }
    result.Err = Slurp(errName);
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
    // The caller named its own output, so the temporary file is dropped at once; its descriptor is
    // closed below in either case.
    if (!output.empty())
        unlink(outName);
    const Stream outStream = output.empty() ? Stream{"", out} : Stream{output, -1, kWrite};
    child.Pid = Spawn(arguments, Stream{input}, outStream, Stream{"", err}, nullptr);
    close(out);
    close(err);
    return child;
}

int SessionPid(int pid)
{
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                           "/children");
    int child = -1;
    // An empty list or a process that is gone makes the read fail, which gives -1. With several
    // children the first one listed is taken.
    return children >> child ? child : -1;
}

HostResult WaitHalHost(HostChild& child)
{
    HostResult result;
    if (child.Pid > 0)
    {
        int status = 0;
        waitpid(child.Pid, &status, 0);
        result.ExitCode = ExitStatus(status);
        // Cleared so that a second call does not wait for a process that has already been
        // collected.
        child.Pid = -1;
    }
    result.Out = Slurp(child.OutName);
    result.Err = Slurp(child.ErrName);
    unlink(child.ErrName.c_str());
    // Only a temporary file is removed, recognised by how its name begins; an output file named by
    // the caller stays.
    if (child.OutName.rfind("/tmp/hal-host-out-", 0) == 0)
        unlink(child.OutName.c_str());
    return result;
}

RunningHost::RunningHost(const std::vector<std::string>& arguments, char** environment)
{
    int out[2];
    if (pipe(out) != 0)
        return;
    // The child closes its copy of the reading end, or it would itself count as a reader of its
    // own output.
    pid_ = Spawn(arguments, Stream{"/dev/null"}, Stream{"", out[1]},
                 Stream{"/dev/null", -1, O_WRONLY}, environment, {out[0]});
    // While this process held the writing end, reading would never reach the end of the output.
    close(out[1]);
    out_ = out[0];
}

RunningHost::~RunningHost()
{
    if (pid_ > 0)
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        close(out_);
}

std::optional<std::string> RunningHost::Line(std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;)
    {
        // One read can bring several lines, so the buffer is searched first. From "a\nb\nc" this
        // call returns "a" and leaves "b\nc"; the next returns "b", and "c" waits for its newline.
        if (const auto end = buffer_.find('\n'); end != std::string::npos)
        {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        // Worked out anew on each turn, so output that arrives in small pieces does not extend the
        // limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{out_, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        char chunk[4096];
        const ssize_t n = read(out_, chunk, sizeof chunk);
        // Zero means the output has ended. A last line without a newline stays in the buffer and
        // is not returned.
        if (n <= 0)
            return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

int RunningHost::Stop(int signal)
{
    if (signal != 0)
        kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Tells the destructor that there is nothing left to kill or wait for.
    pid_ = -1;
    return ExitStatus(status);
}

}  // namespace halhost::test
