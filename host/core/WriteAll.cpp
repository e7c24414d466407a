/*
 * Repeats write, moving past what was taken each time, until the buffer is empty or a call fails.
 */
#include "core/WriteAll.hpp"

#include <unistd.h>

#include <cerrno>

namespace halhost
{

int WriteAll(int fd, const void* data, std::size_t size) noexcept
{
    const char* at = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t n = write(fd, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        // Treating a zero result as an error keeps the loop from spinning forever.
        if (n <= 0)
            return n < 0 ? errno : EIO;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace halhost
