// Zero time stamps that follow host time: whole periods of a device's frames counted from an
// anchor in mach_absolute_time's ticks. A breaker bends the stamps it gives from this timeline.
#pragma once
#include <mach/mach_time.h>

#include <cmath>

namespace quendrel::breakers
{

class PeriodTimeline
{
public:
    // Periods of `period` frames at `rate`, each `stretch` times as long as that (1 keeps the
    // rate), anchored now.
    PeriodTimeline(double rate, UInt32 period, double stretch = 1.0) : period_(period)
    {
        mach_timebase_info_data_t timebase{};
        mach_timebase_info(&timebase);
        ticksPerPeriod_ =
            static_cast<double>(timebase.denom) / timebase.numer * 1e9 / rate * period * stretch;
        anchor_ = mach_absolute_time();
    }

    void AnchorNow() { anchor_ = mach_absolute_time(); }
    UInt64 Anchor() const { return anchor_; }
    double TicksPerPeriod() const { return ticksPerPeriod_; }

    // The whole periods between the anchor and `now` (none before the anchor).
    double PeriodsAt(UInt64 now) const
    {
        return now > anchor_ ? std::floor((now - anchor_) / ticksPerPeriod_) : 0.0;
    }

    // The first sample time and host time of the period `periods` after the anchor.
    double SampleOf(double periods) const { return periods * period_; }
    UInt64 HostOf(double periods) const
    {
        return anchor_ + static_cast<UInt64>(periods * ticksPerPeriod_);
    }

private:
    UInt32 period_;
    UInt64 anchor_ = 0;
    double ticksPerPeriod_ = 0.0;
};

}  // namespace quendrel::breakers
