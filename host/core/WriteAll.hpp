// WriteAll: all of a buffer written to a file descriptor, through short writes and EINTR.
// Makes only write(2) calls, so it is async-signal-safe.
#pragma once
#include <cstddef>

namespace halhost
{

// 0 once every byte is written, else the errno of the write that failed (EIO for one that
// wrote nothing).
int WriteAll(int fd, const void* data, std::size_t size) noexcept;

}  // namespace halhost
