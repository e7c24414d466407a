// DoubleBuffer.hpp: a value that non-real-time threads replace and the IO thread reads
// without locks. Readers never block or allocate; a writer waits until no reader still uses
// the slot it is about to overwrite.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

namespace aspl
{

// DoubleBuffer keeps two slots: readers use the current one, a writer fills the other and then
// switches. Each slot counts its readers, so the writer never overwrites a slot in use.
//
//     DoubleBuffer<Snapshot> state;
//     state.Set(snapshot);                 // any non-real-time thread
//     auto reader = state.Read();          // IO thread: lock-free
//     use(reader->Streams);                // valid until reader goes out of scope
template <typename T>
class DoubleBuffer
{
public:
    // Holds one slot for reading; the value stays unchanged while this lives.
    class ReadLock
    {
    public:
        ReadLock(ReadLock&& other) noexcept : buffer_(other.buffer_), slot_(other.slot_)
        {
            other.buffer_ = nullptr;
        }
        ReadLock(const ReadLock&) = delete;
        ReadLock& operator=(const ReadLock&) = delete;
        ReadLock& operator=(ReadLock&&) = delete;
        ~ReadLock()
        {
            if (buffer_)
                buffer_->readers_[slot_].fetch_sub(1, std::memory_order_seq_cst);
        }

        const T& operator*() const noexcept { return buffer_->slots_[slot_]; }
        const T* operator->() const noexcept { return &buffer_->slots_[slot_]; }

    private:
        friend class DoubleBuffer;
        ReadLock(const DoubleBuffer* buffer, unsigned slot) noexcept : buffer_(buffer), slot_(slot)
        {
        }

        const DoubleBuffer* buffer_;
        unsigned slot_;
    };

    DoubleBuffer() = default;
    explicit DoubleBuffer(const T& value) { slots_[0] = value; }
    DoubleBuffer(const DoubleBuffer&) = delete;
    DoubleBuffer& operator=(const DoubleBuffer&) = delete;

    // Real-time: lock-free, no allocation.
    ReadLock Read() const noexcept
    {
        for (;;)
        {
            const unsigned slot = current_.load(std::memory_order_seq_cst);
            readers_[slot].fetch_add(1, std::memory_order_seq_cst);
            // Re-check: a writer may have switched and started refilling this slot meanwhile.
            if (current_.load(std::memory_order_seq_cst) == slot)
                return ReadLock(this, slot);
            readers_[slot].fetch_sub(1, std::memory_order_seq_cst);
        }
    }

    // A copy of the current value; real-time only when copying T is.
    T Get() const { return *Read(); }

    // Not real-time: may wait for readers of the stale slot to finish.
    void Set(T value)
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        const unsigned next = 1 - current_.load(std::memory_order_seq_cst);
        while (readers_[next].load(std::memory_order_seq_cst) != 0)
            std::this_thread::yield();
        slots_[next] = std::move(value);
        current_.store(next, std::memory_order_seq_cst);
    }

private:
    T slots_[2] = {};
    mutable std::atomic<int> readers_[2] = {};
    std::atomic<unsigned> current_ = 0;
    std::mutex writeMutex_;
};

}  // namespace aspl
