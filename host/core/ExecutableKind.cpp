/*
 * Tells from an executable's first 64 bytes why it cannot be loaded here, as a piece of a sentence
 * for the user, or an empty string when no mismatch is found. ExecutableProblem picks out Mach-O
 * files by their magic, then compares the ELF class, byte order and machine with those of the
 * running process, read from /proc/self/exe. Nothing is loaded, so an empty answer means only that
 * the header fits.
 */
#include "core/ExecutableKind.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace halhost
{
namespace
{

// The ELF identification and machine of a file's first bytes.
struct ElfHead
{
    bool Elf = false;
    unsigned char Class = 0;  // ELFCLASS32 or ELFCLASS64
    unsigned char Data = 0;   // ELFDATA2LSB or ELFDATA2MSB
    std::uint16_t Machine = 0;
};

ElfHead HeadOf(const unsigned char* bytes, std::size_t size)
{
    ElfHead head;
    // Twenty bytes reach just past the machine field, which sits at offset 18 in both ELF classes;
    // a shorter file counts as not ELF.
    if (size < 20 || std::memcmp(bytes, ELFMAG, SELFMAG) != 0)
        return head;
    head.Elf = true;
    head.Class = bytes[EI_CLASS];
    head.Data = bytes[EI_DATA];
    // Put together in the file's own byte order: 3E 00 in a little-endian file gives 0x003E, which
    // is 62, EM_X86_64.
    head.Machine = head.Data == ELFDATA2MSB
                       ? static_cast<std::uint16_t>(bytes[18] << 8 | bytes[19])
                       : static_cast<std::uint16_t>(bytes[18] | bytes[19] << 8);
    return head;
}

// This process's own header: the machine a loadable object must be built for.
ElfHead OwnHead()
{
    std::array<unsigned char, 64> bytes{};
    const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const ssize_t got = pread(fd, bytes.data(), bytes.size(), 0);
    close(fd);
    return got > 0 ? HeadOf(bytes.data(), static_cast<std::size_t>(got)) : ElfHead{};
}

std::string MachineName(std::uint16_t machine)
{
    switch (machine)
    {
        case EM_X86_64:
            return "x86-64";
        case EM_386:
            return "32-bit x86";
        case EM_AARCH64:
            return "arm64 (AArch64)";
        case EM_ARM:
            return "32-bit ARM";
        case EM_RISCV:
            return "RISC-V";
        case EM_PPC64:
            return "64-bit PowerPC";
        case EM_S390:
            return "s390x";
        default:
            return "machine " + std::to_string(machine);
    }
}

bool IsMachO(const unsigned char* bytes, std::size_t size)
{
    if (size < 4)
        return false;
    // Thin 32- and 64-bit in either byte order, and universal ("fat") files.
    static const unsigned char kMagics[][4] = {{0xFE, 0xED, 0xFA, 0xCE}, {0xCE, 0xFA, 0xED, 0xFE},
                                               {0xFE, 0xED, 0xFA, 0xCF}, {0xCF, 0xFA, 0xED, 0xFE},
                                               {0xCA, 0xFE, 0xBA, 0xBE}, {0xBE, 0xBA, 0xFE, 0xCA}};
    for (const auto& magic : kMagics)
        if (std::memcmp(bytes, magic, 4) == 0)
            return true;
    return false;
}

}  // namespace

std::string ExecutableProblem(const std::filesystem::path& executable)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the
    // S_ISREG check then turns away.
    const int fd = open(executable.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR
                   ? "has no executable " + executable.filename().string() +
                         " in Contents/MacOS (the file CFBundleExecutable names)"
                   : "its executable cannot be opened: " + std::string(std::strerror(errno));
    struct stat st
    {
    };
    std::array<unsigned char, 64> bytes{};
    // Stays -1 unless the file is a regular one and the read succeeds. An empty file gives 0 and
    // goes on to the answer for neither ELF nor Mach-O.
    ssize_t got = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        got = pread(fd, bytes.data(), bytes.size(), 0);
    close(fd);
    if (got < 0)
        return "its executable Contents/MacOS/" + executable.filename().string() +
               " is not a regular file";
    const auto size = static_cast<std::size_t>(got);
    if (IsMachO(bytes.data(), size))
        return "its executable is a Mach-O binary, built for macOS: build the driver for Linux "
               "against the stand-in, see docs/hal-host.md";
    const ElfHead head = HeadOf(bytes.data(), size);
    if (!head.Elf)
        return "its executable is neither an ELF shared object nor a Mach-O binary";
    const ElfHead own = OwnHead();
    // With no header of its own to compare with, the host raises no objection to the file.
    if (!own.Elf)
        return {};
    // The class is compared as well because one machine can have two: an x32 object is EM_X86_64
    // with ELFCLASS32, and is reported as "x86-64 (32-bit)".
    if (head.Machine != own.Machine || head.Class != own.Class || head.Data != own.Data)
        return "its executable is built for " + MachineName(head.Machine) +
               (head.Class == ELFCLASS32 ? " (32-bit)" : "") + ", hal-host runs on " +
               MachineName(own.Machine) + ": build the driver for this machine";
    return {};
}

}  // namespace halhost
