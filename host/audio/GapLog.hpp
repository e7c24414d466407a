// GapLog: where audio was lost on a timeline (cycles the host skipped, blocks a writer could not
// take), as frame ranges. Written by one real-time thread with no allocation: the first
// kMaxRanges ranges are kept (adjacent ones merged), all of them are counted. Read after that
// thread has stopped.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halhost
{

struct FrameRange
{
    std::int64_t Begin = 0;  // first frame lost
    std::int64_t End = 0;    // one past the last

    std::int64_t Frames() const { return End - Begin; }
    bool operator==(const FrameRange&) const = default;
};

class GapLog
{
public:
    static constexpr std::size_t kMaxRanges = 64;

    // Real-time.
    void Add(std::int64_t begin, std::int64_t end) noexcept
    {
        if (end <= begin)
            return;
        frames_ += static_cast<std::uint64_t>(end - begin);
        if (kept_ > 0 && ranges_[kept_ - 1].End == begin)
        {
            ranges_[kept_ - 1].End = end;
            return;
        }
        ++count_;
        if (kept_ < kMaxRanges)
            ranges_[kept_++] = FrameRange{begin, end};
    }

    std::uint64_t Count() const { return count_; }    // ranges, kept or not
    std::uint64_t Frames() const { return frames_; }  // frames lost in all of them
    std::vector<FrameRange> Ranges() const { return {ranges_.begin(), ranges_.begin() + kept_}; }

private:
    std::array<FrameRange, kMaxRanges> ranges_{};
    std::size_t kept_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t frames_ = 0;
};

}  // namespace halhost
