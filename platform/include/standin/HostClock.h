// standin/HostClock.h: lets a host replace the process's host clock (not a macOS header).
// A virtual source makes simulations deterministic; a 125/3 timebase behaves like Apple
// silicon. The plug-in never uses this; only hosts and tests do.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct StandInHostClock
    {
        uint64_t (*Now)(void* context);  // the current tick count; must be monotonic
        void* Context;                   // handed to Now
        uint32_t Numer;                  // nanoseconds = ticks * Numer / Denom
        uint32_t Denom;
    } StandInHostClock;

    // Installs the clock for the whole process (copied; Context must outlive its use).
    // NULL restores the default: CLOCK_MONOTONIC nanoseconds, timebase 1/1. A clock without Now or
    // with a zero Numer or Denom is ignored (the current clock stays).
    __attribute__((visibility("default"))) void StandInSetHostClock(const StandInHostClock* clock);

#ifdef __cplusplus
}
#endif
