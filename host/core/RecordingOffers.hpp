// RecordingOffers: the recordings a supervised process has in progress, each handed to its
// supervisor as it opens (the descriptor of its unnamed file, passed over a Unix socket, and the
// name it is meant to take) and withdrawn once it is committed or given up. When the process dies
// or is ended, the supervisor still holds every file on offer and can put it in place up to the
// last frame written. Without a socket (nobody supervises) offers are refused and nothing is
// sent. The offering side: control and writer threads; the receiving side: the supervisor's
// one thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace halhost
{

// The socket (one end of a SOCK_SEQPACKET pair) offers go to from now on; -1: none.
void UseRecordingOffers(int socket) noexcept;
// Offers the open file `fd`, meant to become `target`; returns the offer's number, or -1 when
// nobody supervises (or the offer could not be sent).
std::int64_t OfferRecording(int fd, const std::filesystem::path& target);
// The recording is in place or given up: not the supervisor's to keep. -1 does nothing.
void WithdrawRecording(std::int64_t offer) noexcept;

// What the supervisor holds.
class RecordingsOnOffer
{
public:
    RecordingsOnOffer() = default;
    ~RecordingsOnOffer();
    RecordingsOnOffer(const RecordingsOnOffer&) = delete;
    RecordingsOnOffer& operator=(const RecordingsOnOffer&) = delete;

    // Takes every message waiting on `socket` without blocking; false once the other end has
    // closed it.
    bool Receive(int socket);

    struct Offer
    {
        int Fd = -1;  // owned by this object
        std::filesystem::path Target;
    };
    // The offers not withdrawn, by number.
    const std::map<std::int64_t, Offer>& Open() const { return open_; }

private:
    std::map<std::int64_t, Offer> open_;
};

}  // namespace halhost
