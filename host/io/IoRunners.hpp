// IoRunners: the two clocks that drive running devices. Real time: one IO thread per device,
// each sleeping until its next cycle's host time (a late wake-up skips to the next grid point).
// Virtual time: one scheduler thread that advances the installed virtual clock to the next
// cycle's host time and runs every device due then, in a fixed order, as fast as the CPU
// allows, so a run is the same for the same command line. Both park at the cycle gate between
// cycles, so the control thread can change configuration safely. Called from the command's
// thread; they return when every device has run its frames or was dropped.
#pragma once
#include <vector>

#include "io/CycleGate.hpp"
#include "io/DeviceIo.hpp"
#include "io/VirtualClock.hpp"

namespace halhost
{

void RunVirtualTime(const std::vector<DeviceIo*>& devices, VirtualClock& clock, CycleGate& gate);

void RunRealTime(const std::vector<DeviceIo*>& devices, Timebase timebase, CycleGate& gate);

}  // namespace halhost
