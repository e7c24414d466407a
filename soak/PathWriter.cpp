/*
 * Runs queued property writes one at a time, in order, on a single worker thread. Callers add
 * requests under one mutex; Run takes them out, calls the driver with the mutex free, then wakes
 * all waiters on the condition variable that signals both new and finished work.
 */
#include "PathWriter.hpp"

#include <CoreFoundation/CoreFoundation.h>

#include "product/ProductTable.hpp"

namespace halsoak
{

namespace product = quendrel::product;

PathWriter::PathWriter(AudioServerPlugInDriverRef driver) : driver_(driver)
{
    thread_ = std::thread([this] { Run(); });
}

PathWriter::~PathWriter()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void PathWriter::Write(AudioObjectID object, const std::string& path)
{
    std::unique_lock lock(mutex_);
    queue_.push_back({object, path});
    const std::uint64_t mine = ++queued_;
    changed_.notify_all();
    // Requests finish in queue order, so the sum of both counters shows when this one is done:
    // after two earlier requests mine is 3, reached by, say, 2 written and 1 refused.
    changed_.wait(lock, [&] { return written_ + refused_ >= mine; });
}

void PathWriter::Post(AudioObjectID object, const std::string& path)
{
    std::lock_guard lock(mutex_);
    queue_.push_back({object, path});
    ++queued_;
    changed_.notify_all();
}

void PathWriter::Drain()
{
    std::unique_lock lock(mutex_);
    // busy_ covers the request already off the queue but unfinished.
    changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

std::uint64_t PathWriter::Written() const
{
    std::lock_guard lock(mutex_);
    return written_;
}

std::uint64_t PathWriter::Refused() const
{
    std::lock_guard lock(mutex_);
    return refused_;
}

void PathWriter::Run()
{
    std::unique_lock lock(mutex_);
    for (;;)
    {
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        // An empty queue here means stopping_ is set; requests still queued are written before the
        // thread ends.
        if (queue_.empty())
            return;
        const Request request = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        // WriteNow locks mutex_ itself, so keeping it here would deadlock.
        lock.unlock();
        WriteNow(request);
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

void PathWriter::WriteNow(const Request& request)
{
    CFStringRef value =
        CFStringCreateWithCString(kCFAllocatorDefault, request.Path.c_str(), kCFStringEncodingUTF8);
    const AudioObjectPropertyAddress address{product::kAppPathProperty,
                                             kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMain};
    const OSStatus status = (*driver_)->SetPropertyData(driver_, request.Object, 0, &address, 0,
                                                        nullptr, sizeof value, &value);
    // Creation gives null for bytes that are not valid UTF-8, and CFRelease must not get null.
    if (value != nullptr)
        CFRelease(value);
    std::lock_guard lock(mutex_);
    if (status == kAudioHardwareNoError)
        ++written_;
    else
        ++refused_;
}

}  // namespace halsoak
