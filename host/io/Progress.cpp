/*
 * Redraws a terminal status line from a background thread until Stop wakes and joins it. The mutex
 * guards the stop flag, and the condition variable doubles as the redraw timer, so stopping need
 * not wait out an interval.
 */
#include "io/Progress.hpp"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

namespace halhost
{

Progress::Progress(const std::vector<DeviceIo*>& devices) : devices_(devices)
{
    if (isatty(STDERR_FILENO) && !devices_.empty())
        thread_ = std::thread([this] { Loop(); });
}

Progress::~Progress()
{
    Stop();
}

void Progress::Stop()
{
    {
        // Set under the mutex so the change cannot slip in between the loop's test of the flag and
        // its wait, which would lose the wake-up.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    // Not joinable when no thread was started or an earlier Stop has joined it, so the destructor
    // can call Stop again.
    if (thread_.joinable())
        thread_.join();
}

void Progress::Loop()
{
    using namespace std::chrono;
    const auto start = steady_clock::now();
    std::unique_lock lock(mutex_);
    for (;;)
    {
        if (stop_.wait_for(lock, milliseconds(250), [this] { return stopping_; }))
            break;
        if (steady_clock::now() - start < seconds(1))
            continue;
        const DeviceIo& first = *devices_.front();
        const double rate = first.Device().SampleRate > 0 ? first.Device().SampleRate : 48000.0;
        const double elapsed =
            static_cast<double>(first.CyclesRun()) * first.Model().BufferFrames / rate;
        // Tenths are cut, not rounded: 12.37 becomes 123, shown as 12.3.
        std::string line = "\r" + std::to_string(static_cast<int>(elapsed * 10) / 10) + "." +
                           std::to_string(static_cast<int>(elapsed * 10) % 10) + " s";
        for (DeviceIo* device : devices_)
        {
            const float peak = device->TakePeak();
            char level[32];
            // Zero has no finite logarithm, hence the separate word; a peak of 0.5 shows as -6.0
            // dBFS.
            if (peak > 0.0f)
                std::snprintf(level, sizeof level, "%.1f dBFS", 20.0 * std::log10(peak));
            else
                std::snprintf(level, sizeof level, "silent");
            line += "  " + device->Device().Name + " " + level;
        }
        // The escape clears what a longer previous line left behind.
        std::fprintf(stderr, "%s\033[K", line.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }
    if (drawn_)
    {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
}

}  // namespace halhost
