/*
 * Finds temporaries whose writer has died by asking the kernel about the process id in their
 * names, and unlinks them.
 */
#include "core/DeadWriter.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace halhost
{

bool WriterIsGone(const std::string& pidText)
{
    // Nine digits at most stay below 2^31, so neither strtol nor the cast to pid_t can overflow.
    if (pidText.empty() || pidText.find_first_not_of("0123456789") != std::string::npos ||
        pidText.size() > 9)
        return false;
    const long pid = std::strtol(pidText.c_str(), nullptr, 10);
    // Signal 0 delivers nothing and only checks; EPERM would mean the process exists.
    return pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void RemoveDeadWritersFiles(const std::filesystem::path& folder,
                            const std::function<std::string(const std::string&)>& writerOf)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec))
        if (WriterIsGone(writerOf(it->path().filename().string())))
            unlink(it->path().c_str());
}

}  // namespace halhost
