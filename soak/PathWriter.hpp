// PathWriter: a thread of its own that writes 'qdlp' (a bundle path registration) through the
// driver interface, as an application's property call reaches the audio server on another of
// its threads. Writes are queued: Write waits until its own is done, Post does not; Drain
// waits until the queue is empty and no write is under way. Any thread but its own.
#pragma once
#include <CoreAudio/AudioServerPlugIn.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace halsoak
{

class PathWriter
{
public:
    explicit PathWriter(AudioServerPlugInDriverRef driver);
    PathWriter(const PathWriter&) = delete;
    PathWriter& operator=(const PathWriter&) = delete;
    // Finishes what is queued, then stops the thread.
    ~PathWriter();

    void Write(AudioObjectID object, const std::string& path);
    void Post(AudioObjectID object, const std::string& path);
    void Drain();

    // Writes done, and how many the plug-in refused (a status other than no error).
    std::uint64_t Written() const;
    std::uint64_t Refused() const;

private:
    struct Request
    {
        AudioObjectID Object = kAudioObjectUnknown;
        std::string Path;
    };
    void Run();
    void WriteNow(const Request& request);

    AudioServerPlugInDriverRef driver_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Request> queue_;  // guarded by mutex_
    bool busy_ = false;          // guarded by mutex_
    bool stopping_ = false;      // guarded by mutex_
    std::uint64_t written_ = 0;  // guarded by mutex_
    std::uint64_t refused_ = 0;  // guarded by mutex_
    std::uint64_t queued_ = 0;   // guarded by mutex_: requests ever queued
    std::thread thread_;
};

}  // namespace halsoak
