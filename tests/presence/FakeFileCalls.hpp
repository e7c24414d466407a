// tests/presence/FakeFileCalls.hpp
// ScriptedFileCalls: the POSIX calls of the probes, passed through to the real file system
// except where a test scripts a failure; counts what was opened and closed.
#pragma once
#include <cerrno>
#include <cstdio>
#include <deque>
#include <map>
#include <string>

#include "presence/DiskProbes.hpp"

namespace quendrel::test
{

class ScriptedFileCalls : public FileCalls
{
public:
    // open fails with this errno for every path ending in the key.
    std::map<std::string, int> OpenErrnoBySuffix;
    // Successive reads fail with these errno values before reads pass through.
    std::deque<int> ReadErrnos;
    // opendir fails with this errno when not 0.
    int OpenDirErrno = 0;
    // Report every directory entry's type as unknown, as some file systems do.
    bool HideEntryTypes = false;

    int Opens = 0;  // successful opens
    int Closes = 0;
    int Reads = 0;
    int OpenDirs = 0;  // successful opendirs
    int CloseDirs = 0;

    int Open(const char* path, int flags) override
    {
        const std::string name(path);
        for (const auto& [suffix, error] : OpenErrnoBySuffix)
        {
            if (name.size() >= suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            {
                errno = error;
                return -1;
            }
        }
        const int fd = FileCalls::Open(path, flags);
        if (fd >= 0)
            ++Opens;
        return fd;
    }

    ssize_t Read(int fd, void* buffer, size_t size) override
    {
        ++Reads;
        if (!ReadErrnos.empty())
        {
            errno = ReadErrnos.front();
            ReadErrnos.pop_front();
            return -1;
        }
        return FileCalls::Read(fd, buffer, size);
    }

    int Close(int fd) override
    {
        ++Closes;
        return FileCalls::Close(fd);
    }

    DIR* OpenDir(const char* path) override
    {
        if (OpenDirErrno != 0)
        {
            errno = OpenDirErrno;
            return nullptr;
        }
        DIR* dir = FileCalls::OpenDir(path);
        if (dir != nullptr)
            ++OpenDirs;
        return dir;
    }

    struct dirent* ReadDir(DIR* dir) override
    {
        struct dirent* entry = FileCalls::ReadDir(dir);
        if (entry == nullptr || !HideEntryTypes)
            return entry;
        // Field by field: the system's entry may be shorter than a whole struct dirent.
        copy_ = {};
        copy_.d_ino = entry->d_ino;
        copy_.d_type = DT_UNKNOWN;
        std::snprintf(copy_.d_name, sizeof copy_.d_name, "%s", entry->d_name);
        return &copy_;
    }

    int CloseDir(DIR* dir) override
    {
        ++CloseDirs;
        return FileCalls::CloseDir(dir);
    }

private:
    struct dirent copy_ = {};
};

}  // namespace quendrel::test
