/*
 * Runs device cycles at the host times the devices ask for. Both runners enter the gate before
 * beginning a device and leave it after ending one, with a checkpoint after running cycles.
 * RunRealTime hands each device to RunDeviceThread, while RunVirtualTime serves them all from the
 * calling thread.
 */
#include "io/IoRunners.hpp"

#include <mach/mach_time.h>
#include <time.h>

#include <limits>
#include <thread>

namespace halhost
{
namespace
{

void SleepUntilTicks(std::uint64_t ticks, Timebase timebase)
{
    const std::uint64_t nanos = TicksToNanos(ticks, timebase);
    timespec target{};
    target.tv_sec = static_cast<time_t>(nanos / 1'000'000'000u);
    target.tv_nsec = static_cast<long>(nanos % 1'000'000'000u);
    // The deadline is absolute, so sleeping again after a signal does not lengthen the wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &target, nullptr) == EINTR)
    {
    }
}

void RunDeviceThread(DeviceIo& device, Timebase timebase, CycleGate& gate)
{
    gate.Enter();
    device.BeginThread();
    const double lateTicks = device.Model().BufferFrames * device.Model().HostTicksPerFrame;
    while (!device.Finished())
    {
        const std::uint64_t wake = device.NextWakeHostTime();
        SleepUntilTicks(wake, timebase);
        const std::uint64_t now = mach_absolute_time();
        // Compared as doubles because an early wake must give a negative number; unsigned
        // subtraction would wrap and look hugely late. With 480 frames at 50 ticks each, the limit
        // is 24000 ticks.
        if (static_cast<double>(now) - static_cast<double>(wake) > lateTicks)
        {
            // More than a buffer late: the cycle's output time has passed. Start again.
            device.Resync(now);
            continue;
        }
        device.RunCycle();
        gate.CheckPoint();
    }
    device.EndThread();
    gate.Leave();
}

}  // namespace

void RunVirtualTime(const std::vector<DeviceIo*>& devices, VirtualClock& clock, CycleGate& gate)
{
    gate.Enter();
    for (DeviceIo* device : devices)
        device->BeginThread();
    for (;;)
    {
        // The maximum stands for "no device left": it survives the loop when all have finished or
        // the list is empty.
        std::uint64_t wake = std::numeric_limits<std::uint64_t>::max();
        for (DeviceIo* device : devices)
            if (!device->Finished())
                wake = std::min(wake, device->NextWakeHostTime());
        if (wake == std::numeric_limits<std::uint64_t>::max())
            break;
        clock.AdvanceTo(wake);
        // If devices are due at 100, 100 and 150, the clock moves to 100 and the first two run in
        // list order.
        for (DeviceIo* device : devices)
            if (!device->Finished() && device->NextWakeHostTime() <= clock.Now())
                device->RunCycle();
        gate.CheckPoint();
    }
    for (DeviceIo* device : devices)
        device->EndThread();
    gate.Leave();
}

void RunRealTime(const std::vector<DeviceIo*>& devices, Timebase timebase, CycleGate& gate)
{
    std::vector<std::thread> threads;
    threads.reserve(devices.size());
    // The gate is captured by reference, which holds because the joins below outlast the threads'
    // use of it.
    for (DeviceIo* device : devices)
        threads.emplace_back([device, timebase, &gate]
                             { RunDeviceThread(*device, timebase, gate); });
    for (std::thread& thread : threads)
        thread.join();
}

}  // namespace halhost
