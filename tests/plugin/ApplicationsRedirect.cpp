/*
 * Interposes opendir and open for the whole process: both rewrite the path through one shared
 * helper, then call the next definition in the symbol lookup order. The target folder is an atomic
 * pointer that stays null until RedirectApplications stores it, and until then paths pass
 * unchanged. A rewritten path too long for the buffer fails with ENAMETOOLONG and never reaches
 * the real call.
 */
#include "ApplicationsRedirect.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "product/ProductTable.hpp"

namespace quendrel::test
{
namespace
{

using OpenDirFunction = DIR* (*)(const char*);
using OpenFunction = int (*)(const char*, int, ...);

template <typename Function>
Function Next(const char* name)
{
    // RTLD_NEXT skips this binary's own definition; a default lookup could find the wrapper again
    // and recurse forever.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

OpenDirFunction RealOpenDir()
{
    static const auto real = Next<OpenDirFunction>("opendir");
    return real;
}

OpenFunction RealOpen()
{
    static const auto real = Next<OpenFunction>("open");
    return real;
}

std::atomic<const std::string*> gFolder{nullptr};

// `path` itself, or its place under the named folder in `buffer`; null when that does not fit.
const char* Redirected(const char* path, char (&buffer)[PATH_MAX])
{
    const std::string* folder = gFolder.load(std::memory_order_acquire);
    const std::size_t length = std::strlen(product::kApplicationsFolder);
    // The character after the prefix must end the path or be a slash, so a sibling whose name
    // merely starts with the folder's name is left alone.
    if (folder == nullptr || path == nullptr ||
        std::strncmp(path, product::kApplicationsFolder, length) != 0 ||
        (path[length] != '\0' && path[length] != '/'))
        return path;
    const int written =
        std::snprintf(buffer, sizeof buffer, "%s%s", folder->c_str(), path + length);
    // snprintf returns the length it needed, so a result equal to the buffer size already means
    // the text was cut.
    return written >= 0 && static_cast<std::size_t>(written) < sizeof buffer ? buffer : nullptr;
}

}  // namespace

void RedirectApplications(const std::string& folder)
{
    // Kept to the end of the process: a call may come at any time after.
    gFolder.store(new std::string(folder), std::memory_order_release);
}

}  // namespace quendrel::test

extern "C" DIR* opendir(const char* name)
{
    char buffer[PATH_MAX];
    const char* path = quendrel::test::Redirected(name, buffer);
    if (path == nullptr)
    {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return quendrel::test::RealOpenDir()(path);
}

extern "C" int open(const char* name, int flags, ...)
{
    mode_t mode = 0;
    // O_TMPFILE consists of several bits, one shared with O_DIRECTORY, so the whole mask is
    // compared. The mode is read only when the caller had to pass one.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
    {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    char buffer[PATH_MAX];
    const char* path = quendrel::test::Redirected(name, buffer);
    if (path == nullptr)
    {
        errno = ENAMETOOLONG;
        return -1;
    }
    return quendrel::test::RealOpen()(path, flags, mode);
}
