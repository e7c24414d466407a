// ExecutableKind: why a bundle's executable cannot be loaded into this process, read from its
// first bytes before the dynamic loader is asked (whose answer, "invalid ELF header", does not
// say that a driver was built for macOS). Anyone may call it.
#pragma once
#include <filesystem>
#include <string>

namespace halhost
{

// Why `executable` cannot be a shared object of this machine, as a clause ("is a Mach-O
// binary, built for macOS"); empty when its header is that of an ELF file for this machine's
// architecture and word size (the dynamic loader then has the last word).
std::string ExecutableProblem(const std::filesystem::path& executable);

}  // namespace halhost
