// The sandbox itself, each case in a child process forked for it (the restriction cannot be
// undone, and a forked child has one thread, as hal-host has when it applies it): what the
// plug-in may read, write and connect to, and what it may not.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "core/HostError.hpp"
#include "session/Sandbox.hpp"
#include "support/TempFolder.hpp"

namespace halhost
{
namespace
{

namespace fs = std::filesystem;

// Runs `body` in a child; its text (one line per check) comes back through a pipe.
std::string InChild(const std::function<std::string()>& body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child == 0)
    {
        // The child only writes and the parent only reads, so each side closes the end it does not
        // use.
        close(fds[0]);
        std::string text;
        try
        {
            text = body();
        }
        catch (const HostError& e)
        {
            // An exception cannot cross the process boundary, so its code and message travel as
            // text; RefusedWhileOtherThreadsRun uses the same form for the error it catches
            // itself.
            text = "HostError " + std::to_string(static_cast<int>(e.Code())) + ": " + e.what();
        }
        const char* p = text.data();
        std::size_t left = text.size();
        // A write to a pipe may take fewer bytes than it was given, so the loop moves on by what
        // was accepted and gives up on an error.
        while (left > 0)
        {
            const ssize_t n = write(fds[1], p, left);
            if (n <= 0)
                break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        // Leaves at once, without exit handlers or a flush of stdio buffers copied from the
        // parent. Returning instead would let the child carry on with the rest of the test run as
        // a second copy.
        _exit(0);
    }
    // Without this the loop below would never end: read reports end of file only once the last
    // write end is closed, and the parent holds one too.
    close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    // Reaped only after the pipe is drained. Waiting first could hang both processes if the
    // child's text filled the pipe.
    waitpid(child, &status, 0);
    return text;
}

// "ok" or the error's name, for an open of the path.
std::string Open(const fs::path& path, int flags)
{
    // The mode counts only when O_CREAT makes the file.
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
    // EACCES is what Landlock answers for a refused access. Giving it by name keeps the expected
    // text free of the C library's wording and apart from other errors such as a missing file.
    if (fd < 0)
        return errno == EACCES ? "EACCES" : std::strerror(errno);
    close(fd);
    return "ok";
}

// Reports a TCP connection to a loopback port in the same words as Open, so both kinds of result
// fit one list of lines.
std::string Connect(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Saved before close, which may overwrite errno.
    const int error = errno;
    close(fd);
    return result == 0 ? "ok" : error == EACCES ? "EACCES" : std::strerror(error);
}

// The files, the bundle and the listening socket are made in the unrestricted parent; each child
// inherits them and applies the sandbox to itself alone. The restriction ends with that child, so
// one test can run the checks several times and TearDown still has full access.
class SandboxTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (Sandbox::KernelAbi() == 0)
            GTEST_SKIP() << "this kernel has no Landlock";
        // hal-host applies the sandbox before it starts a thread, when ThreadSanitizer's runtime
        // has none of its own yet (the end-to-end case shows it); in a forked child of this
        // threaded binary the runtime runs one again, which the sandbox rightly counts.
        if (std::string_view(QUENDREL_SANITIZER) == "tsan")
            GTEST_SKIP() << "a forked child of a threaded process runs ThreadSanitizer's thread";
        fs::create_directories(bundle_ / "Contents" / "MacOS");
        std::ofstream(bundle_ / "Contents" / "Info.plist") << "<plist/>";
        std::ofstream(folder_ / "outside.txt") << "secret";
        std::ofstream(folder_ / "played.wav") << "sound";
        fs::create_directories(folder_ / "state");
        // A listening socket, made before the fork, for the network checks.
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, so the kernel picks a free one at bind, and getsockname reads it back
        // for the children.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Nobody calls accept: the kernel completes a connection into the backlog by itself, and 4
        // leaves room for the two runs of Checks in one test.
        ASSERT_EQ(listen(listener_, 4), 0);
        socklen_t size = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown after a skipped SetUp as well; listener_ is then still -1.
        if (listener_ >= 0)
            close(listener_);
    }

    // The checks a sandboxed plug-in's thread makes, one line each.
    std::string Checks(bool networkAsked) const
    {
        return InChild(
            [&]
            {
                SandboxRequest request;
                request.Enabled = true;
                // Only this file is granted, not its folder: outside.txt lies right beside it and
                // must stay refused.
                request.HostReads.push_back(folder_ / "played.wav");
                request.HostWrites.push_back(folder_ / "state");
                // Constructing the object applies the restriction to this thread, so what follows
                // runs under it.
                Sandbox sandbox(bundle_, networkAsked, request);
                // Read after the sandbox is made, because the check below expects TMPDIR to name
                // the folder the sandbox reports as its temporary one.
                const char* tmp = std::getenv("TMPDIR");
                const fs::path temporary = tmp != nullptr ? tmp : "";
                std::string lines;
                auto check = [&](const std::string& what, const std::string& result)
                { lines += what + ": " + result + "\n"; };
                check("read the bundle", Open(bundle_ / "Contents" / "Info.plist", O_RDONLY));
                check("write the bundle", Open(bundle_ / "Contents" / "new", O_WRONLY | O_CREAT));
                check("read a library", Open("/usr/lib/os-release", O_RDONLY));
                check("read outside", Open(folder_ / "outside.txt", O_RDONLY));
                check("write outside", Open(folder_ / "new.txt", O_WRONLY | O_CREAT));
                check("read /etc/passwd", Open("/etc/passwd", O_RDONLY));
                check("TMPDIR is its folder",
                      temporary == sandbox.Report().Temporary ? "ok" : temporary.string());
                check("write the temporary folder",
                      Open(temporary / "scratch", O_WRONLY | O_CREAT));
                check("host reads its played file", Open(folder_ / "played.wav", O_RDONLY));
                check("host writes its state", Open(folder_ / "state" / "x", O_WRONLY | O_CREAT));
                check("a thread made afterwards reads outside",
                      [&]
                      {
                          std::string result;
                          // A new thread inherits its creator's Landlock rules. It is joined
                          // before `result` is returned, since it writes into that local by
                          // reference.
                          std::thread([&] { result = Open(folder_ / "outside.txt", O_RDONLY); })
                              .join();
                          return result;
                      }());
                check("connect", Connect(port_));
                return lines;
            });
    }

    // Declared before bundle_, whose initializer uses it: members are initialized in the order of
    // declaration.
    quendrel::test::TempFolder folder_{"sandbox-test"};
    fs::path bundle_ = folder_ / "Test.driver";
    int listener_ = -1;
    int port_ = 0;
};

TEST_F(SandboxTest, ThePlugInReadsItsBundleAndTheSystemOnly)
{
    // Compared as one string, so the lines must keep the order of the calls in Checks. The connect
    // line comes last there because its result depends on the kernel and on the network argument.
    const std::string expected =
        "read the bundle: ok\n"
        "write the bundle: EACCES\n"
        "read a library: ok\n"
        "read outside: EACCES\n"
        "write outside: EACCES\n"
        "read /etc/passwd: EACCES\n"
        "TMPDIR is its folder: ok\n"
        "write the temporary folder: ok\n"
        "host reads its played file: ok\n"
        "host writes its state: ok\n"
        "a thread made afterwards reads outside: EACCES\n";
    // Landlock can restrict TCP connections from ABI 4 on; on an older kernel the connection goes
    // through even when no network was asked for.
    const bool networkRules = Sandbox::KernelAbi() >= 4;
    EXPECT_EQ(Checks(false), expected + (networkRules ? "connect: EACCES\n" : "connect: ok\n"));
    // AudioServerPlugIn_Network lets it connect.
    EXPECT_EQ(Checks(true), expected + "connect: ok\n");
}

TEST_F(SandboxTest, RefusedWhileOtherThreadsRun)
{
    const std::string text = InChild(
        [&]
        {
            int pipeFds[2];
            if (pipe(pipeFds) != 0)
                return std::string("pipe failed");
            // Blocks in read until the byte is sent below, so it is certain to be running when the
            // sandbox counts threads: the child's own and this one make the 2 in the message.
            std::thread other(
                [&]
                {
                    char byte;
                    (void)read(pipeFds[0], &byte, 1);
                });
            std::string result = "applied";
            try
            {
                Sandbox sandbox(bundle_, false, SandboxRequest{true, {}, {}});
            }
            catch (const HostError& e)
            {
                result =
                    "HostError " + std::to_string(static_cast<int>(e.Code())) + ": " + e.what();
            }
            // Nothing restricted: the outside file still opens.
            result += "; " + Open(folder_ / "outside.txt", O_RDONLY);
            (void)write(pipeFds[1], "x", 1);
            // Comes after the byte that releases the thread; the other way round, the join would
            // wait forever.
            other.join();
            return result;
        });
    EXPECT_EQ(text,
              "HostError 10: --sandbox: 2 threads run already; they would stay "
              "unrestricted; ok");
}

}  // namespace
}  // namespace halhost
