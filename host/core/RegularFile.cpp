/*
 * Opens the path first and then judges the open descriptor, so the checks and the read concern the
 * same file even if the path is replaced meanwhile. Each failure comes back as a FileRead whose
 * Problem continues a sentence about the file, and the descriptor is closed on every way out.
 */
#include "core/RegularFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halhost
{
namespace
{

const char* KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a plain file";
}

FileRead Refused(std::string problem)
{
    FileRead result;
    result.What = FileRead::Outcome::Refused;
    result.Problem = std::move(problem);
    return result;
}

}  // namespace

FileRead ReadRegularFile(const std::filesystem::path& file, std::size_t largest)
{
    // O_NOCTTY keeps a terminal named by the path from becoming this process's controlling
    // terminal.
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        if (errno == ENOENT)
        {
            FileRead result;
            result.What = FileRead::Outcome::Missing;
            return result;
        }
        return Refused(std::string("cannot be opened: ") + std::strerror(errno));
    }
    struct stat info
    {
    };
    if (fstat(fd, &info) != 0)
    {
        // Saved first, because close may change errno.
        const int error = errno;
        close(fd);
        return Refused(std::string("cannot be examined: ") + std::strerror(error));
    }
    if (!S_ISREG(info.st_mode))
    {
        close(fd);
        return Refused(std::string("is ") + KindOf(info.st_mode) + ", not a regular file");
    }
    // The sign is tested before the cast, which would turn a negative size into a huge one.
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > largest)
    {
        close(fd);
        return Refused("is " + std::to_string(info.st_size) + " bytes, more than the " +
                       std::to_string(largest) + " such a file can sensibly hold");
    }
    FileRead result;
    result.What = FileRead::Outcome::Read;
    // One byte more than fstat said: a file that grows while it is read is refused too.
    const auto size = static_cast<std::size_t>(info.st_size);
    // For a file of 100 bytes the buffer holds 101: filling it means the file grew, while 100
    // bytes and then end of file is a normal read.
    result.Bytes.resize(size + 1);
    std::size_t done = 0;
    while (done < result.Bytes.size())
    {
        const ssize_t n = read(fd, result.Bytes.data() + done, result.Bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            const int error = errno;
            close(fd);
            return Refused(std::string("cannot be read: ") + std::strerror(error));
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    if (done > size)
        return Refused("grew while it was read");
    // Drops the spare byte; a file that shrank meanwhile is returned at its shorter length.
    result.Bytes.resize(done);
    return result;
}

}  // namespace halhost
