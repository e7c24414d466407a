// mach/mach_time.h: the host clock. Ticks are nanoseconds of CLOCK_MONOTONIC with timebase
// 1/1 unless a host installed another source (see <standin/HostClock.h>).
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef int kern_return_t;
#define KERN_SUCCESS 0

    struct mach_timebase_info
    {
        uint32_t numer;
        uint32_t denom;
    };
    typedef struct mach_timebase_info* mach_timebase_info_t;
    typedef struct mach_timebase_info mach_timebase_info_data_t;

    __attribute__((visibility("default"))) kern_return_t mach_timebase_info(
        mach_timebase_info_t info);
    __attribute__((visibility("default"))) uint64_t mach_absolute_time(void);

#ifdef __cplusplus
}
#endif
