// Sandbox: the rule macOS holds a plug-in's helper process to, applied with Linux's Landlock
// to the thread that loads the plug-in and every thread created after it: the plug-in's own,
// hal-host's control and IO threads. It may read its bundle and the system's libraries, read
// and write a temporary folder of its own (TMPDIR points there), and use no TCP network unless
// its Info.plist says AudioServerPlugIn_Network. hal-host runs the plug-in in its own process,
// so the paths hal-host itself opens later on those threads (the state folder, whose writes
// come on the plug-in's threads; the files it plays and records) are allowed too, each named
// in the report. Control thread only; applied once, before the bundle's executable is loaded,
// while the process has one thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace halhost
{

struct SandboxRequest
{
    bool Enabled = false;
    // hal-host's own paths, opened after the restriction: files it reads, folders it writes.
    std::vector<std::filesystem::path> HostReads;
    std::vector<std::filesystem::path> HostWrites;
};

// What was applied, for the command's report.
struct SandboxReport
{
    int Abi = 0;                             // the kernel's Landlock ABI version
    bool NetworkRestricted = false;          // TCP bind and connect refused (ABI 4 and later)
    bool NetworkAsked = false;               // the Info.plist asked for the network
    std::filesystem::path Temporary;         // the plug-in's temporary folder
    std::vector<std::string> Reads, Writes;  // every path allowed, with its kind of access
    std::vector<std::string> Notes;          // what the kernel or the rule could not give
};

class Sandbox
{
public:
    // Restricts the calling thread and the threads it creates from now on. Throws HostError
    // (Sandbox) when the kernel has no Landlock, when other threads already run (they would
    // stay unrestricted), or when a rule cannot be made; nothing is restricted then.
    Sandbox(const std::filesystem::path& bundle, bool networkAsked, const SandboxRequest& request);
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const SandboxReport& Report() const { return report_; }

    // The kernel's Landlock ABI version, or 0 (with the reason) when it has none.
    static int KernelAbi(std::string* why = nullptr);

private:
    SandboxReport report_;
    int cleanerPipe_ = -1;  // closed when hal-host exits: the cleaner then removes the folder
};

}  // namespace halhost
