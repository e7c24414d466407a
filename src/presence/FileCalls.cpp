// src/presence/FileCalls.cpp
#include "presence/FileCalls.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace quendrel
{

// Each operation forwards its arguments to one POSIX call and adds no retry or translation, so
// callers handle EINTR themselves and read errno before the next call can change it.
int FileCalls::Open(const char* path, int flags)
{
    return ::open(path, flags);
}

int FileCalls::Fstat(int fd, struct stat* status)
{
    return ::fstat(fd, status);
}

ssize_t FileCalls::Read(int fd, void* buffer, size_t size)
{
    return ::read(fd, buffer, size);
}

int FileCalls::Close(int fd)
{
    return ::close(fd);
}

DIR* FileCalls::OpenDir(const char* path)
{
    return ::opendir(path);
}

// The entry belongs to the stream and the next read may overwrite it, so a caller copies the name
// first.
struct dirent* FileCalls::ReadDir(DIR* dir)
{
    return ::readdir(dir);
}

int FileCalls::CloseDir(DIR* dir)
{
    return ::closedir(dir);
}

FileCalls& PosixFileCalls()
{
    static FileCalls calls;
    return calls;
}

}  // namespace quendrel
