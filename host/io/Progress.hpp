// Progress: the one status line a run shows on a terminal (elapsed audio time, peak level per
// device), redrawn a few times a second once the run has taken longer than a second, and wiped
// at the end. Shows nothing when standard error is not a terminal. Its own thread reads the
// devices' atomics only.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "io/DeviceIo.hpp"

namespace halhost
{

class Progress
{
public:
    explicit Progress(const std::vector<DeviceIo*>& devices);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress();

    void Stop();

private:
    void Loop();

    std::vector<DeviceIo*> devices_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;  // guarded by mutex_
    bool drawn_ = false;
    std::thread thread_;
};

}  // namespace halhost
