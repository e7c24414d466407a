// src/loop/LoopClock.hpp
// LoopClock: the one immutable clock of all four loop devices. Sample time 0 is the anchor host
// time (the moment of assembly); the timeline runs at 48000 frames a second of host time and
// never restarts. Shared as a pointer to const; any thread may read it without a lock.
//
// Who may call: the driver's assembly (MakeLoopClock, TicksPerFrameFromTimebase) and every
// LoopDevice's zero-time-stamp request (ZeroTimeStampAt, real-time).
#pragma once

#include <cstdint>

namespace quendrel
{

struct LoopClock
{
    // Frames in one zero-time-stamp period; the devices' ZeroTimeStampPeriod must equal it.
    static constexpr std::uint32_t DefaultPeriodFrames = 16384;

    std::uint64_t AnchorHostTime = 0;  // host time at sample time 0
    double HostTicksPerPeriod = 0.0;   // host ticks per frame × PeriodFrames
    std::uint32_t PeriodFrames = DefaultPeriodFrames;
};

// One zero time stamp: where the current period began, on both timelines.
struct ZeroTimeStamp
{
    double SampleTime = 0.0;     // a multiple of PeriodFrames
    std::uint64_t HostTime = 0;  // never later than the host time asked about
    std::uint64_t Seed = 1;      // constant: the timeline is never discontinuous
};

// The clock anchored at anchorHostTime, with hostTicksPerFrame host ticks per frame.
LoopClock MakeLoopClock(std::uint64_t anchorHostTime, double hostTicksPerFrame) noexcept;

// Host ticks per 48 kHz frame for a host timebase (nanoseconds = ticks × numer ÷ denom):
// denom × 20833.333333333332 ÷ numer, in that order, in double precision.
double TicksPerFrameFromTimebase(std::uint32_t numer, std::uint32_t denom) noexcept;

// Real-time. The zero time stamp at host time now: the start of the period now lies in.
// A host time at or before the anchor gives sample time 0 at host time now.
ZeroTimeStamp ZeroTimeStampAt(const LoopClock& clock, std::uint64_t now) noexcept;

// The answer of ZeroTimeStampAt for the host times of one period, kept so that requests inside
// it (about 32 cycles of 512 frames) skip the clock's division. Its answers are ZeroTimeStampAt's,
// bit for bit. One per device; used only by that device's IO thread, under the kit's IO lock.
class ZeroTimeStampCache
{
public:
    // Real-time. ZeroTimeStampAt(clock, now), from the kept period when now lies inside it.
    ZeroTimeStamp At(const LoopClock& clock, std::uint64_t now) noexcept;

private:
    std::uint64_t from_ = 1;  // the kept answer holds for host times in [from_, until_)
    std::uint64_t until_ = 0;
    ZeroTimeStamp stamp_;
};

}  // namespace quendrel
