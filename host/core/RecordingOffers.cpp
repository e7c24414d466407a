/*
 * Builds and parses the messages that carry a recording's descriptor from one process to another.
 * OfferRecording and WithdrawRecording both go through Send, which uses the socket stored by
 * UseRecordingOffers; at the other end Receive turns an 'O' into a map entry and a 'W' into its
 * removal. The offer's number is all that ties the two messages together. The socket has to be set
 * before the first offer: one made earlier gets -1 and is not sent later.
 */
#include "core/RecordingOffers.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace halhost
{
namespace
{

std::atomic<int> gSocket{-1};
std::atomic<std::int64_t> gNextOffer{0};

// One message: 'O' or 'W', the offer's number, then (for 'O') the target's path; an 'O' carries
// the file's descriptor.
constexpr std::size_t kLargestMessage = 8192;

// Sends one whole message in one sendmsg call. The number takes 8 bytes, so a path of 20 bytes
// makes a message of 1 + 8 + 20 = 29 bytes.
bool Send(char kind, std::int64_t offer, const std::string& path, int fd) noexcept
{
    const int socket = gSocket.load();
    // Keeps the copies below inside body: the longest path that fits is 8192 - 9 = 8183 bytes.
    if (socket < 0 || path.size() + 1 + sizeof offer > kLargestMessage)
        return false;
    char body[kLargestMessage];
    body[0] = kind;
    std::memcpy(body + 1, &offer, sizeof offer);
    std::memcpy(body + 1 + sizeof offer, path.data(), path.size());
    iovec part{body, 1 + sizeof offer + path.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    // A withdrawal passes -1 and so goes out without control data.
    if (fd >= 0)
    {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    }
    ssize_t sent = 0;
    // MSG_NOSIGNAL turns a closed other end into an EPIPE error; without it SIGPIPE could end this
    // process.
    do
        sent = sendmsg(socket, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(part.iov_len);
}

}  // namespace

void UseRecordingOffers(int socket) noexcept
{
    gSocket.store(socket);
}

std::int64_t OfferRecording(int fd, const std::filesystem::path& target)
{
    if (gSocket.load() < 0)
        return -1;
    // Absolute: the supervisor need not share this process's working folder.
    std::error_code ec;
    const std::filesystem::path where = std::filesystem::absolute(target, ec);
    if (ec)
        return -1;
    // The number is used up even if the send fails, so numbers may have gaps but do not repeat.
    const std::int64_t offer = gNextOffer.fetch_add(1);
    return Send('O', offer, where.string(), fd) ? offer : -1;
}

void WithdrawRecording(std::int64_t offer) noexcept
{
    if (offer >= 0)
        Send('W', offer, std::string(), -1);
}

RecordingsOnOffer::~RecordingsOnOffer()
{
    for (const auto& [number, offer] : open_)
        close(offer.Fd);
}

bool RecordingsOnOffer::Receive(int socket)
{
    for (;;)
    {
        char body[kLargestMessage];
        iovec part{body, sizeof body};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        // An interrupted call counts as still open; what is waiting is taken by the next call.
        if (got < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        if (got == 0)
            return false;
        // The kernel has already put the descriptor into this process, so it is fetched before the
        // message is judged: each path below must keep it or close it.
        int fd = -1;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header))
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS)
                std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
        std::int64_t offer = -1;
        if (static_cast<std::size_t>(got) < 1 + sizeof offer)
        {
            if (fd >= 0)
                close(fd);
            continue;
        }
        std::memcpy(&offer, body + 1, sizeof offer);
        if (body[0] == 'O' && fd >= 0)
        {
            const std::size_t length = static_cast<std::size_t>(got) - 1 - sizeof offer;
            open_[offer] = Offer{fd, std::string(body + 1 + sizeof offer, length)};
            continue;
        }
        if (fd >= 0)
            close(fd);
        // A number that is not in the map is ignored.
        if (body[0] == 'W')
            if (const auto it = open_.find(offer); it != open_.end())
            {
                close(it->second.Fd);
                open_.erase(it);
            }
    }
}

}  // namespace halhost
