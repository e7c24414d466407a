// BlockRing: a bounded single-producer single-consumer queue of fixed-size blocks of samples,
// each tagged with where its frames belong on the timeline. The real-time side (producer for
// recordings, consumer for playback) never allocates, locks or makes a system call: it only
// touches the preallocated blocks and two atomic counters; the other side polls. Sized once,
// before IO starts.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halhost
{

class BlockRing
{
public:
    struct Block
    {
        std::int64_t Offset = 0;  // timeline frame of the block's first frame
        std::uint32_t Frames = 0;
        float* Samples = nullptr;  // Frames * channels floats, room for BlockFloats()
    };

    BlockRing(std::size_t blocks, std::size_t floatsPerBlock)
        : floats_(floatsPerBlock), storage_(blocks * floatsPerBlock), blocks_(blocks)
    {
        for (std::size_t i = 0; i < blocks; ++i)
            blocks_[i].Samples = storage_.data() + i * floatsPerBlock;
    }
    BlockRing(const BlockRing&) = delete;
    BlockRing& operator=(const BlockRing&) = delete;

    std::size_t BlockFloats() const noexcept { return floats_; }
    std::size_t Capacity() const noexcept { return blocks_.size(); }

    // Producer: the block to fill, or nullptr when the ring is full; Push hands it over.
    Block* Front() noexcept
    {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) >= blocks_.size())
            return nullptr;
        return &blocks_[head % blocks_.size()];
    }
    void Push() noexcept { head_.fetch_add(1, std::memory_order_release); }

    // Consumer: the oldest block, or nullptr when empty; Pop gives it back.
    const Block* Back() const noexcept
    {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (head_.load(std::memory_order_acquire) == tail)
            return nullptr;
        return &blocks_[tail % blocks_.size()];
    }
    void Pop() noexcept { tail_.fetch_add(1, std::memory_order_release); }

    // Either side.
    std::size_t Filled() const noexcept
    {
        return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire);
    }

private:
    std::size_t floats_;
    std::vector<float> storage_;
    std::vector<Block> blocks_;
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace halhost
