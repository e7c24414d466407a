// ClockChoice: which host clock a command asks for and what a session installed, as plain
// records. The clocks themselves are in Clocks.hpp.
#pragma once
#include <cstdint>

namespace halhost
{

class VirtualClock;

struct Timebase
{
    std::uint32_t Numer = 1;  // nanoseconds = ticks * Numer / Denom
    std::uint32_t Denom = 1;
};

enum class ClockKind
{
    Real,     // IO threads sleep until each cycle's host time
    Virtual,  // one scheduler advances a virtual host clock as fast as the CPU allows
};

// The host clock a command asks for. Session::Open installs it before it loads the bundle.
struct ClockChoice
{
    ClockKind Kind = ClockKind::Real;
    Timebase HostTimebase;
};

// A sleep of the machine during IO: `Length` seconds of host time pass at once, `At` seconds
// after the first cycle. Virtual time only.
struct SystemSleep
{
    double At = 0.0;
    double Length = 0.0;
};

// The host clock a session installed: what was chosen and, for ClockKind::Virtual, the virtual
// clock itself (kept for the life of the process: the plug-in may read it until exit).
struct InstalledClock
{
    ClockChoice Choice;
    VirtualClock* Virtual = nullptr;
};

}  // namespace halhost
