#include "tasks/IoDrive.hpp"

#include <mach/mach_time.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/HostError.hpp"
#include "core/TerminalText.hpp"
#include "io/Interrupt.hpp"

namespace halhost
{
namespace
{

// Until host time `ticks`, in slices, so a signal (SIGINT, SIGTERM) ends the wait within one
// whatever thread it reached.
void SleepUntilTicks(std::uint64_t ticks, Timebase timebase)
{
    constexpr std::uint64_t kSliceNanos = 50'000'000;
    const std::uint64_t nanos = TicksToNanos(ticks, timebase);
    for (;;)
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::uint64_t current =
            static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + now.tv_nsec;
        if (current >= nanos || InterruptSignal() != 0)
            return;
        const std::uint64_t until = std::min(nanos, current + kSliceNanos);
        timespec target{};
        target.tv_sec = static_cast<time_t>(until / 1'000'000'000u);
        target.tv_nsec = static_cast<long>(until % 1'000'000'000u);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &target, nullptr);
    }
}

void RunDeviceThread(DeviceIo& device, Timebase timebase, CycleGate& gate)
{
    gate.Enter();
    device.BeginThread();
    const double lateTicks = device.Geometry().BufferFrames * device.Model().HostTicksPerFrame;
    while (!device.Finished() && InterruptSignal() == 0)
    {
        const std::uint64_t wake = device.NextWakeHostTime();
        SleepUntilTicks(wake, timebase);
        const std::uint64_t now = mach_absolute_time();
        if (static_cast<double>(now) - static_cast<double>(wake) > lateTicks)
        {
            // More than a buffer late: the cycle's output time has passed. Start again.
            device.Resync(now);
            continue;
        }
        device.RunLifetimes();
        device.RunCycle();
        device.NudgeClients();
        gate.CheckPoint();
    }
    device.EndThread();
    gate.Leave();
}

// Progress: the one status line a client pass shows on a terminal (elapsed audio time, peak level
// per device), redrawn a few times a second once the pass has taken longer than a second, and wiped
// at the end. Shows nothing when standard error is not a terminal. Its own thread reads the
// devices' atomics only.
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
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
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
        const double elapsed = static_cast<double>(first.FramesCycled()) / rate;
        std::string line = "\r" + std::to_string(static_cast<int>(elapsed * 10) / 10) + "." +
                           std::to_string(static_cast<int>(elapsed * 10) % 10) + " s";
        for (DeviceIo* device : devices_)
        {
            const float peak = device->TakePeak();
            char level[32];
            if (peak > 0.0f)
                std::snprintf(level, sizeof level, "%.1f dBFS", 20.0 * std::log10(peak));
            else
                std::snprintf(level, sizeof level, "silent");
            line += "  " + EscapeControls(device->Device().Name) + " " + level;
        }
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

}  // namespace

void RunVirtualTime(const std::vector<DeviceIo*>& devices,
                    VirtualClock& clock,
                    CycleGate& gate,
                    const std::optional<SleepPlan>& sleep)
{
    bool slept = false;
    gate.Enter();
    for (DeviceIo* device : devices)
        device->BeginThread();
    while (InterruptSignal() == 0)
    {
        std::uint64_t wake = std::numeric_limits<std::uint64_t>::max();
        for (DeviceIo* device : devices)
            if (!device->Finished())
                wake = std::min(wake, device->NextWakeHostTime());
        if (wake == std::numeric_limits<std::uint64_t>::max())
            break;
        if (sleep && !slept && wake >= sleep->AtHost)
        {
            // The machine sleeps: host time moves on at once, and every device starts again
            // from its first grid point after the wake.
            slept = true;
            clock.AdvanceTo(std::max(clock.Now(), sleep->AtHost) + sleep->Ticks);
            for (DeviceIo* device : devices)
                if (!device->Finished())
                    device->Resync(clock.Now(), ResyncCause::Sleep);
            continue;
        }
        // Between cycles, so waiting here costs no cycle its time: virtual time waits for the
        // clients' disk threads instead of losing audio.
        for (DeviceIo* device : devices)
            if (!device->Finished() && device->NextWakeHostTime() <= wake)
                device->WaitClientsReady();
        clock.AdvanceTo(wake);
        for (DeviceIo* device : devices)
            if (!device->Finished() && device->NextWakeHostTime() <= clock.Now())
            {
                device->RunLifetimes();
                device->RunCycle();
                device->NudgeClients();
            }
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
    for (DeviceIo* device : devices)
        threads.emplace_back([device, timebase, &gate]
                             { RunDeviceThread(*device, timebase, gate); });
    for (std::thread& thread : threads)
        thread.join();
}

namespace
{

// The plan of a pass: one DeviceIo for each device the clients name, with its clients (and
// the buffer sizes they set) in their order.
std::vector<std::unique_ptr<DeviceIo>> PlanDevices(const Session& session,
                                                   const std::vector<ClientPlan>& plans,
                                                   const CycleGeometry& geometry,
                                                   const IoMomentObserver& moments,
                                                   ConductWindow::Watch watch)
{
    const ObjectTree tree = session.Tree();
    std::vector<std::unique_ptr<DeviceIo>> owned;
    std::map<AudioObjectID, DeviceIo*> byID;
    std::uint32_t nextClient = 1;
    for (const ClientPlan& plan : plans)
    {
        DeviceIo*& io = byID[plan.Device];
        if (io == nullptr)
        {
            const DeviceNode* node = tree.FindDevice(plan.Device);
            if (node == nullptr)
                throw HostError(ExitCode::Lookup,
                                "device " + std::to_string(plan.Device) + " is not published");
            owned.push_back(std::make_unique<DeviceIo>(session.Driver(), *node, geometry,
                                                       session.Clock().Choice.HostTimebase));
            io = owned.back().get();
            io->SetMomentObserver(moments);
            io->WatchConduct(watch);
            if (session.Clock().Virtual != nullptr)
                io->SetEarliestHostTime(VirtualClock::kStartTicks);
            io->NoteRefusedClients();
        }
        io->AddClient(nextClient++, plan.Play, plan.Record, plan.Lifetime);
        if (plan.SetsBufferFrames)
            io->ChangeBufferFrames(*plan.SetsBufferFrames);
    }
    return owned;
}

// The pass itself: the devices started on one cycle grid, run in either clock until `length`,
// a signal or their withdrawal; returns the frame at which each was withdrawn, or -1.
std::vector<std::int64_t> RunDevices(Session& session,
                                     const std::vector<DeviceIo*>& devices,
                                     const RunLength& length,
                                     const std::optional<SystemSleep>& sleep)
{
    // The sounds' read-ahead filled before the first cycle, in either clock.
    for (DeviceIo* device : devices)
        device->WaitClientsReady();
    CycleGate gate;
    session.SetCycleGate(&gate);
    // A configuration change as the server performs it: between cycles, IO stopped on that
    // device, the change performed, the device re-read, its buffers, WillDo answers and clock
    // taken again, IO started again; the other devices only wait.
    session.SetConfigurationHandler(
        [&devices, &gate, &session](AudioObjectID id, const std::function<void()>& perform)
        {
            gate.RunBetweenCycles(
                [&]
                {
                    DeviceIo* io = nullptr;
                    for (DeviceIo* device : devices)
                        if (device->ID() == id && device->Active())
                            io = device;
                    if (io != nullptr)
                        io->StopForChange();
                    perform();
                    if (io == nullptr)
                        return;
                    const ObjectTree now = session.Tree();
                    if (const DeviceNode* node = now.FindDevice(id))
                        io->Reconfigure(*node);
                    else
                        io->Stop();
                });
        });
    // Starting counts as a cycle: a change the device asks for while it starts waits until
    // every device has started and its first cycle is placed.
    gate.Enter();
    try
    {
        for (DeviceIo* device : devices)
            device->Start();
        // One "now" for all devices, so devices of one timeline share one cycle grid.
        const std::uint64_t now = mach_absolute_time();
        for (DeviceIo* device : devices)
            device->Prime(
                now, length.FramesAt(device->Device().SampleRate > 0 ? device->Device().SampleRate
                                                                     : 48000.0));
    }
    catch (...)
    {
        gate.Leave();
        session.SetConfigurationHandler({});
        session.SetCycleGate(nullptr);
        throw;
    }
    gate.Leave();
    // What the devices asked for while they started (a configuration change, say) is taken up
    // now, before the first cycle: the same for every pass, whichever clock runs.
    session.WaitIdle(std::chrono::seconds(10));
    std::vector<std::int64_t> withdrawnAt(devices.size(), -1);
    session.SetDevicesGoneListener(
        [&devices, &withdrawnAt](const std::vector<AudioObjectID>& gone)
        {
            for (std::size_t i = 0; i < devices.size(); ++i)
                for (AudioObjectID id : gone)
                    if (devices[i]->ID() == id && devices[i]->Active())
                    {
                        // Said at once: a user watching a long run learns it now, not at the end.
                        devices[i]->Stop();
                        withdrawnAt[i] = devices[i]->FramesRun();
                        PrintMessage("device \"" + devices[i]->Device().Name +
                                     "\" was withdrawn by the plug-in after " +
                                     std::to_string(withdrawnAt[i]) + " frames; its IO ends there");
                    }
        });
    {
        Progress progress(devices);
        const InstalledClock& clock = session.Clock();
        if (clock.Virtual != nullptr)
        {
            std::optional<SleepPlan> plan;
            if (sleep)
            {
                const Timebase timebase = clock.Choice.HostTimebase;
                const double ticksPerSecond = 1e9 * timebase.Denom / timebase.Numer;
                std::uint64_t first = std::numeric_limits<std::uint64_t>::max();
                for (DeviceIo* device : devices)
                    first = std::min(first, device->NextWakeHostTime());
                plan = SleepPlan{first + static_cast<std::uint64_t>(sleep->At * ticksPerSecond),
                                 static_cast<std::uint64_t>(sleep->Length * ticksPerSecond)};
            }
            RunVirtualTime(devices, *clock.Virtual, gate, plan);
        }
        else
            RunRealTime(devices, clock.Choice.HostTimebase, gate);
    }
    session.SetDevicesGoneListener({});
    session.SetConfigurationHandler({});
    session.SetCycleGate(nullptr);
    // A device-list change being handled right now may still hold the old listener.
    session.WaitIdle(std::chrono::seconds(10));
    return withdrawnAt;
}

// What the server knows of one device after the pass: its schedule, its clock model, the rules
// it broke.
DeviceIoReport ReportOf(DeviceIo& device, std::int64_t withdrawnAt)
{
    device.Stop();
    DeviceIoReport report;
    report.Device = device.ID();
    report.Geometry = device.Geometry();
    report.Resyncs = device.Resyncs();
    report.Skipped = device.Skipped();
    report.FramesRun = device.FramesRun();
    report.WithdrawnAt = withdrawnAt;
    report.Algorithm = device.Clock().Algorithm();
    report.Period = device.Clock().Period();
    report.PpmOffNominal = device.Clock().PpmOffNominal();
    for (std::size_t r = 0; r < device.ResyncHistory().Kept(); ++r)
        report.ResyncList.push_back(device.ResyncHistory()[r]);
    report.ResyncCount = device.ResyncHistory().Count();
    report.Findings = DescribeIoFindings(device.ID(), device.Findings());
    report.ConfigurationChanges = device.ConfigurationChanges();
    return report;
}

}  // namespace

std::vector<DeviceIoReport> PlayAndRecord(Session& session,
                                          const std::vector<ClientPlan>& plans,
                                          const CycleGeometry& geometry,
                                          const RunLength& length,
                                          const std::optional<SystemSleep>& sleep,
                                          const IoMomentObserver& moments,
                                          ConductWindow::Watch watch)
{
    if (sleep && session.Clock().Virtual == nullptr)
        throw HostError(ExitCode::Usage,
                        "a system sleep needs the virtual clock (--clock virtual)");
    if (moments && session.Clock().Virtual == nullptr)
        throw HostError(ExitCode::Failure,
                        "IO moments are observed in virtual time only (the observer reads "
                        "properties, which a real-time IO thread must not)");
    const std::vector<std::unique_ptr<DeviceIo>> owned =
        PlanDevices(session, plans, geometry, moments, watch);
    std::vector<DeviceIo*> devices;
    for (const auto& io : owned)
        devices.push_back(io.get());
    const std::vector<std::int64_t> withdrawnAt = RunDevices(session, devices, length, sleep);
    std::vector<DeviceIoReport> reports;
    for (std::size_t i = 0; i < devices.size(); ++i)
        reports.push_back(ReportOf(*devices[i], withdrawnAt[i]));
    return reports;
}

}  // namespace halhost
