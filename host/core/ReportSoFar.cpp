#include "core/ReportSoFar.hpp"
#include "core/WriteAll.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace halhost
{
namespace
{

std::atomic<int> gPipe{-1};

// A message: its length (8 bytes, this machine's order: both ends are one program), then its
// bytes. A writer that dies mid-message leaves one that never becomes whole, and is ignored.
using Length = std::uint64_t;
// Larger than any report; a length beyond it is not one this program wrote.
constexpr Length kLargest = Length{256} << 20;

}  // namespace

void UseReportSoFar(int fd) noexcept
{
    gPipe.store(fd);
}

void HandOnReportSoFar(const std::string& report) noexcept
{
    const int fd = gPipe.load();
    if (fd < 0)
        return;
    const Length length = report.size();
    char header[sizeof length];
    std::memcpy(header, &length, sizeof length);
    // A pipe that fails takes no more (the supervisor is gone, and this process with it).
    if (WriteAll(fd, header, sizeof header) != 0 || WriteAll(fd, report.data(), report.size()) != 0)
        gPipe.store(-1);
}

bool ReportSoFarWanted() noexcept
{
    return gPipe.load() >= 0;
}

bool ReportsSoFar::Receive(int fd)
{
    for (;;)
    {
        char buffer[65536];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK;
        if (n == 0)
            return false;
        partial_.append(buffer, static_cast<std::size_t>(n));
        std::size_t at = 0;
        for (;;)
        {
            Length length = 0;
            if (partial_.size() - at < sizeof length)
                break;
            std::memcpy(&length, partial_.data() + at, sizeof length);
            if (length > kLargest)
            {
                partial_.clear();
                return false;
            }
            if (partial_.size() - at - sizeof length < length)
                break;
            const std::string message = partial_.substr(at + sizeof length, length);
            at += sizeof length + length;
            if (message.empty())
                latest_.reset();
            else
                latest_ = message;
        }
        partial_.erase(0, at);
    }
}

}  // namespace halhost
