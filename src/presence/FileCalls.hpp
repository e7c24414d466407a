// src/presence/FileCalls.hpp
// FileCalls: the few POSIX file and directory calls the presence probes make, gathered so a
// test can drive errno paths (EINTR, EPERM, ...) that real permissions cannot produce as
// root. Each operation behaves exactly as its POSIX namesake, errno included; the base class
// calls POSIX directly, and PosixFileCalls() is the instance the probes use in production.
// Stateless and safe on any thread; a test overrides only what it needs.
#pragma once
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace quendrel
{

class FileCalls
{
public:
    virtual ~FileCalls() = default;

    virtual int Open(const char* path, int flags);
    virtual int Fstat(int fd, struct stat* status);
    virtual ssize_t Read(int fd, void* buffer, size_t size);
    virtual int Close(int fd);
    virtual DIR* OpenDir(const char* path);
    virtual struct dirent* ReadDir(DIR* dir);
    virtual int CloseDir(DIR* dir);
};

// The production calls: plain POSIX.
FileCalls& PosixFileCalls();

}  // namespace quendrel
