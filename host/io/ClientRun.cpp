/*
 * Carries one IO run from clock to result. The installed clock's kind later decides which runner
 * drives the cycles. Client plans are grouped into one DeviceIo per device; all of these are
 * started, then primed from one host time, and run until the runner returns. While the runner
 * works, the session holds a pointer to a local gate and a listener over the local device list, so
 * both are withdrawn before the devices are stopped and their figures collected.
 */
#include "io/ClientRun.hpp"

#include <mach/mach_time.h>

#include <map>

#include "core/HostError.hpp"
#include "io/IoRunners.hpp"
#include "io/Progress.hpp"

namespace halhost
{

HostClock InstallHostClock(ClockKind kind, Timebase timebase)
{
    HostClock clock;
    clock.Kind = kind;
    clock.HostTimebase = timebase;
    if (kind == ClockKind::Virtual)
    {
        // Kept for the process: the plug-in's clock reads it until exit.
        static std::unique_ptr<VirtualClock> kept;
        kept = std::make_unique<VirtualClock>(timebase);
        kept->Install();
        clock.Virtual = kept.get();
    }
    else
    {
        InstallRealClock(timebase);
    }
    return clock;
}

std::vector<DeviceRun> RunClients(Session& session,
                                  const std::vector<ClientPlan>& plans,
                                  const IoOptions& options,
                                  const HostClock& clock,
                                  std::uint64_t frames)
{
    const ObjectTree tree = session.Tree();
    std::vector<std::unique_ptr<DeviceIo>> owned;
    std::map<AudioObjectID, DeviceIo*> byID;
    std::uint32_t nextClient = 1;
    for (const ClientPlan& plan : plans)
    {
        // The reference is to the map's own entry, null the first time a device is seen, so the
        // assignment below fills it for later plans. Plans for devices 7, 9, 7 make two DeviceIo
        // objects: 7 gets clients 1 and 3, 9 gets client 2.
        DeviceIo*& io = byID[plan.Device];
        if (io == nullptr)
        {
            const DeviceNode* node = tree.FindDevice(plan.Device);
            if (node == nullptr)
                throw HostError(ExitCode::Lookup,
                                "device " + std::to_string(plan.Device) + " is not published");
            owned.push_back(std::make_unique<DeviceIo>(session.Driver(), *node, options));
            io = owned.back().get();
        }
        io->AddClient(nextClient++, plan.Play, plan.Record);
    }
    // Order of first appearance in the plans, not of device ID; the returned runs follow it.
    std::vector<DeviceIo*> devices;
    for (auto& io : owned)
        devices.push_back(io.get());

    for (DeviceIo* device : devices)
        device->Start();
    // One "now" for all devices, so devices of one timeline share one cycle grid.
    const std::uint64_t now = mach_absolute_time();
    for (DeviceIo* device : devices)
        device->Prime(now, frames);

    CycleGate gate;
    session.SetCycleGate(&gate);
    // Captures the local list by reference, so the listener must not outlive this call. A device
    // that is gone is dropped but stays in the list, and still gets a DeviceRun.
    session.SetDevicesGoneListener(
        [&devices](const std::vector<AudioObjectID>& gone)
        {
            for (DeviceIo* device : devices)
                for (AudioObjectID id : gone)
                    if (device->ID() == id)
                        device->Drop();
        });
    {
        // The inner scope destroys the progress object before the listener and gate are withdrawn.
        Progress progress(devices);
        if (clock.Kind == ClockKind::Virtual)
            RunVirtualTime(devices, *clock.Virtual, gate);
        else
            RunRealTime(devices, clock.HostTimebase, gate);
    }
    session.SetDevicesGoneListener({});
    session.SetCycleGate(nullptr);
    // A device-list change being handled right now may still hold the old listener.
    session.WaitIdle(std::chrono::seconds(10));

    std::vector<DeviceRun> runs;
    for (DeviceIo* device : devices)
    {
        device->Stop();
        DeviceRun run;
        run.Device = device->ID();
        run.Name = device->Device().Name;
        run.FirstInputSample = device->FirstInputSample();
        run.FirstOutputSample = device->FirstOutputSample();
        run.InputSafety = device->Model().InputSafetyOffset;
        run.OutputSafety = device->Model().OutputSafetyOffset;
        run.Cycles = device->CyclesRun();
        run.Resyncs = device->Resyncs();
        runs.push_back(run);
    }
    return runs;
}

}  // namespace halhost
