#include "session/Sandbox.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/HostError.hpp"

namespace halhost
{
namespace
{

namespace fs = std::filesystem;

// Landlock's interface, as the kernel defines it (the system's header may predate ABI 4).
struct RulesetAttr
{
    std::uint64_t HandledAccessFs;
    std::uint64_t HandledAccessNet;  // ABI 4
    std::uint64_t Scoped;            // ABI 6
};
struct PathBeneathAttr
{
    std::uint64_t AllowedAccess;
    std::int32_t ParentFd;
} __attribute__((packed));

constexpr std::uint32_t kCreateRulesetVersion = 1u << 0;
constexpr int kRulePathBeneath = 1;

constexpr std::uint64_t kExecute = 1ull << 0;
constexpr std::uint64_t kWriteFile = 1ull << 1;
constexpr std::uint64_t kReadFile = 1ull << 2;
constexpr std::uint64_t kReadDir = 1ull << 3;
constexpr std::uint64_t kRemoveDir = 1ull << 4;
constexpr std::uint64_t kRemoveFile = 1ull << 5;
constexpr std::uint64_t kMakeChar = 1ull << 6;
constexpr std::uint64_t kMakeDir = 1ull << 7;
constexpr std::uint64_t kMakeReg = 1ull << 8;
constexpr std::uint64_t kMakeSock = 1ull << 9;
constexpr std::uint64_t kMakeFifo = 1ull << 10;
constexpr std::uint64_t kMakeBlock = 1ull << 11;
constexpr std::uint64_t kMakeSym = 1ull << 12;
constexpr std::uint64_t kRefer = 1ull << 13;                   // ABI 2
constexpr std::uint64_t kTruncate = 1ull << 14;                // ABI 3
constexpr std::uint64_t kIoctlDev = 1ull << 15;                // ABI 5
constexpr std::uint64_t kNetBindTcp = 1ull << 0;               // ABI 4
constexpr std::uint64_t kNetConnectTcp = 1ull << 1;            // ABI 4
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ull << 0;  // ABI 6
constexpr std::uint64_t kScopeSignal = 1ull << 1;              // ABI 6

// What a file allows (directories' rights would be refused on a file).
constexpr std::uint64_t kFileRights = kExecute | kWriteFile | kReadFile | kTruncate | kIoctlDev;
// No program is executed anywhere (Landlock's execute right is never given): the helper's rule
// lets a plug-in run no program. Loading a library maps it and needs no execute right.
constexpr std::uint64_t kRead = kReadFile | kReadDir;
constexpr std::uint64_t kWrite = kRead | kWriteFile | kMakeReg | kRemoveFile | kTruncate;
constexpr std::uint64_t kEverything =
    kExecute | kWriteFile | kReadFile | kReadDir | kRemoveDir | kRemoveFile | kMakeChar | kMakeDir |
    kMakeReg | kMakeSock | kMakeFifo | kMakeBlock | kMakeSym | kRefer | kTruncate | kIoctlDev;

// The file-system rights the kernel's ABI knows.
std::uint64_t HandledFs(int abi)
{
    std::uint64_t rights = kEverything & ~(kRefer | kTruncate | kIoctlDev);
    if (abi >= 2)
        rights |= kRefer;
    if (abi >= 3)
        rights |= kTruncate;
    if (abi >= 5)
        rights |= kIoctlDev;
    return rights;
}

// What the loader and the C library read on a Linux system: the libraries, the loader's
// cache, locale data, the processor list and the process's own /proc entries.
const char* const kSystemReads[] = {
    "/usr",
    "/lib",
    "/lib64",
    "/lib32",
    "/etc/ld.so.cache",
    "/etc/localtime",
    "/proc/self",
    "/sys/devices/system/cpu",
    "/dev/urandom",
    "/dev/random",
};

[[noreturn]] void Fail(const std::string& why)
{
    throw HostError(ExitCode::Sandbox, "--sandbox: " + why);
}

int ThreadCount()
{
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    int count = 0;
    while (const dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(tasks);
    return count;
}

class Ruleset
{
public:
    Ruleset(int abi, bool restrictNetwork) : handledFs_(HandledFs(abi))
    {
        RulesetAttr attr{handledFs_, 0, 0};
        std::size_t size = sizeof(std::uint64_t);
        if (abi >= 4 && restrictNetwork)
        {
            attr.HandledAccessNet = kNetBindTcp | kNetConnectTcp;
            size = 2 * sizeof(std::uint64_t);
        }
        if (abi >= 6)
        {
            attr.Scoped = kScopeAbstractUnixSocket | kScopeSignal;
            size = sizeof attr;
        }
        fd_ = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, size, 0u));
        if (fd_ < 0)
            Fail(std::string("landlock_create_ruleset failed: ") + std::strerror(errno));
    }
    ~Ruleset() { close(fd_); }
    Ruleset(const Ruleset&) = delete;
    Ruleset& operator=(const Ruleset&) = delete;

    // False when the path does not exist (nothing to allow); throws for any other failure.
    bool Allow(const fs::path& path, std::uint64_t rights)
    {
        const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0)
        {
            if (errno == ENOENT || errno == ENOTDIR)
                return false;
            Fail("cannot open " + path.string() + ": " + std::strerror(errno));
        }
        struct stat status = {};
        fstat(fd, &status);
        PathBeneathAttr attr{rights & handledFs_, fd};
        if (!S_ISDIR(status.st_mode))
            attr.AllowedAccess &= kFileRights;
        const long added = syscall(SYS_landlock_add_rule, fd_, kRulePathBeneath, &attr, 0u);
        const int error = errno;
        close(fd);
        if (added != 0)
            Fail("landlock_add_rule for " + path.string() + " failed: " + std::strerror(error));
        return true;
    }

    void RestrictSelf()
    {
        // Required to restrict without CAP_SYS_ADMIN; it also keeps the plug-in from gaining
        // privileges through exec.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
            Fail(std::string("PR_SET_NO_NEW_PRIVS failed: ") + std::strerror(errno));
        if (syscall(SYS_landlock_restrict_self, fd_, 0u) != 0)
            Fail(std::string("landlock_restrict_self failed: ") + std::strerror(errno));
    }

private:
    std::uint64_t handledFs_;
    int fd_ = -1;
};

std::string Rights(std::uint64_t rights)
{
    if (rights == (kEverything & ~kExecute))
        return "everything but executing";
    std::string text = "read";
    if (rights & kWriteFile)
        text += ", write";
    if (rights & kMakeReg)
        text += ", create and remove files";
    return text;
}

// A child process, made before the restriction (so free of it), that removes the temporary
// folder once hal-host has gone, however it ends: the restricted process itself cannot remove
// a folder from the shared temporary folder it sits in. Returns the pipe whose closing
// (hal-host's exit) sets it off.
int StartCleaner(const fs::path& folder)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        Fail(std::string("pipe failed: ") + std::strerror(errno));
    const pid_t child = fork();
    if (child < 0)
        Fail(std::string("fork failed: ") + std::strerror(errno));
    if (child == 0)
    {
        // Only async-signal-safe work until the wait: the parent has one thread, but be plain.
        signal(SIGINT, SIG_IGN);
        signal(SIGTERM, SIG_IGN);
        signal(SIGHUP, SIG_IGN);
        const int null = open("/dev/null", O_RDWR);
        for (int fd : {0, 1, 2})
            dup2(null, fd);
        // Everything else closed: the state folder's lock and the pipe's write end among them.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != fds[0])
                close(fd);
        char byte;
        while (read(fds[0], &byte, 1) < 0 && errno == EINTR)
        {
        }
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        _exit(0);
    }
    close(fds[0]);
    // Reaped by nobody: the kernel hands it to init when hal-host exits.
    return fds[1];
}

}  // namespace

int Sandbox::KernelAbi(std::string* why)
{
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
    if (abi > 0)
        return static_cast<int>(abi);
    if (why != nullptr)
        *why = errno == ENOSYS       ? "this kernel has no Landlock (built without it)"
               : errno == EOPNOTSUPP ? "Landlock is disabled on this kernel (see the lsm= boot "
                                       "parameter)"
                                     : std::string("Landlock is unusable: ") + std::strerror(errno);
    return 0;
}

Sandbox::Sandbox(const fs::path& bundle, bool networkAsked, const SandboxRequest& request)
{
    std::string why;
    const int abi = KernelAbi(&why);
    if (abi == 0)
        Fail(why + "; the plug-in was not loaded");
    const int threads = ThreadCount();
    if (threads != 1)
        Fail(std::to_string(threads) + " threads run already; they would stay unrestricted");
    report_.Abi = abi;
    report_.NetworkAsked = networkAsked;
    report_.NetworkRestricted = !networkAsked && abi >= 4;
    if (!networkAsked && abi < 4)
        report_.Notes.push_back("the kernel's Landlock ABI " + std::to_string(abi) +
                                " has no network rules (ABI 4): the network stays open");
    if (report_.NetworkRestricted)
        report_.Notes.push_back(
            "network: TCP bind and connect are refused; Landlock does not "
            "cover UDP");
    if (abi < 6)
        report_.Notes.push_back("abstract Unix sockets and signals are not scoped (ABI 6)");
    report_.Notes.push_back(
        "no program may be executed; connecting to an existing named Unix socket is beyond "
        "Landlock and stays open");

    // The folder and its cleaner first, so a failure later leaves nothing behind.
    const char* base = std::getenv("TMPDIR");
    const fs::path parent = base != nullptr && *base != '\0' ? base : "/tmp";
    std::string pattern = (parent / "hal-host-sandbox-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        Fail("cannot create the plug-in's temporary folder in " + parent.string() + ": " +
             std::strerror(errno));
    report_.Temporary = pattern;
    try
    {
        cleanerPipe_ = StartCleaner(report_.Temporary);
        Ruleset rules(abi, report_.NetworkRestricted);
        auto allow = [&](const fs::path& path, std::uint64_t rights, std::vector<std::string>& to)
        {
            if (rules.Allow(path, rights))
                to.push_back(path.string() + " (" + Rights(rights) + ")");
        };
        allow(fs::absolute(bundle).lexically_normal(), kRead, report_.Reads);
        for (const char* path : kSystemReads)
            allow(path, kRead, report_.Reads);
        allow("/dev/null", kRead | kWriteFile, report_.Writes);
        allow(report_.Temporary, kEverything & ~kExecute, report_.Writes);
        for (const fs::path& path : request.HostReads)
            allow(fs::absolute(path).lexically_normal(), kRead, report_.Reads);
        for (const fs::path& path : request.HostWrites)
            allow(fs::absolute(path).lexically_normal(), kWrite, report_.Writes);
        rules.RestrictSelf();
    }
    catch (...)
    {
        if (cleanerPipe_ >= 0)
            close(cleanerPipe_);
        else
            rmdir(report_.Temporary.c_str());
        throw;
    }
    // What macOS gives a sandboxed process as its temporary folder; set after the rules, so a
    // failure leaves the environment as it was.
    setenv("TMPDIR", report_.Temporary.c_str(), 1);
}

Sandbox::~Sandbox()
{
    // The cleaner removes the folder when hal-host exits; the pipe stays open until then, as
    // the plug-in may still use the folder while its statics are torn down.
}

}  // namespace halhost
