// ClockModel: the server's picture of one device's clock, built from the zero time stamps the
// device reports. It smooths the series as the device's 'clok' asks ('raww' none, 'iirf' a
// simple IIR filter, the default, 'mavg' a 12-point moving average), estimates the device's
// host ticks per frame and an anchor (a stamp on the smoothed line) that cycles are scheduled
// from, and checks each new stamp against the rules: the period apart as far as host time
// moved, host time increasing and on the host's clock, a new seed only with a new timeline; and
// the warnings: stale, off the period grid, a timeline's rate (first stamp to last) far from the
// nominal one. A stamp that breaks the spacing or host time order, or a new seed, starts the
// model again from the next stamp (a resync); one that only draws a warning is followed. A stamp
// whose numbers are out of the range the arithmetic holds (a sample time that is not finite, a
// host time near 2^64) is a finding and is never used. The filter
// coefficients of the real server are not published: the IIR weight (1/8) and the rate bound (1000
// ppm) are this host's choice. Real-time safe: fixed state, no allocation; used by one IO thread.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "io/CycleTiming.hpp"
#include "rules/Findings.hpp"

namespace halhost
{

enum class ClockAlgorithm : std::uint8_t
{
    Raw,
    SimpleIIR,
    MovingAverage,
};

// The algorithm a 'clok' answer names; the default (SimpleIIR) for 0 or anything unknown.
ClockAlgorithm ClockAlgorithmOf(std::uint32_t selector) noexcept;
// "raww", "iirf" or "mavg".
const char* ClockAlgorithmName(ClockAlgorithm algorithm) noexcept;

enum class ResyncCause : std::uint8_t
{
    Late,                 // the IO thread woke more than a buffer late
    Sleep,                // host time jumped over a system sleep
    SeedChange,           // the device reported a new seed
    BadStamp,             // a stamp broke a stamp rule
    ConfigurationChange,  // IO stopped and started again around a configuration change
};

const char* ResyncCauseName(ResyncCause cause) noexcept;

struct ResyncEvent
{
    ResyncCause Cause = ResyncCause::Late;
    std::int64_t Frame = 0;  // frames from the first cycle to where the cycles started again
};

// Written by one real-time thread: the first kMax resyncs kept, all counted.
class ResyncLog
{
public:
    static constexpr std::size_t kMax = 64;

    void Add(const ResyncEvent& resync) noexcept
    {
        ++count_;
        if (kept_ < kMax)
            entries_[kept_++] = resync;
    }
    std::uint64_t Count() const noexcept { return count_; }
    std::size_t Kept() const noexcept { return kept_; }
    const ResyncEvent& operator[](std::size_t i) const noexcept { return entries_[i]; }

private:
    std::array<ResyncEvent, kMax> entries_{};
    std::size_t kept_ = 0;
    std::uint64_t count_ = 0;
};

// What one stamp did to the model.
struct StampOutcome
{
    bool NewStamp = false;     // a stamp not seen before
    bool NewTimeline = false;  // a new seed that came with a jump: the grid is the device's anew
    std::optional<IoFinding> Broke;  // the rule it broke (Cycle left 0)
    std::optional<IoFinding> Rate;   // the verdict on the rate of a timeline this stamp ended
    std::optional<ResyncCause> Resynced;
    // The model started again on this stamp after a bad one: its line may lie elsewhere.
    bool Restarted = false;
};

class ClockModel
{
public:
    static constexpr double kIirWeight = 1.0 / 8.0;
    static constexpr std::size_t kAverageWindow = 12;
    static constexpr double kRateBoundPpm = 1000.0;
    // The numbers a stamp may carry (the catalogue's stamp-number rule): sample times that are
    // whole numbers a double holds exactly, host times with room for the host's arithmetic.
    static constexpr double kMostSampleTime = 4503599627370496.0;  // 2^52
    static constexpr std::uint64_t kMostHostTime = std::uint64_t{1} << 62;

    // The stamp-number finding for a stamp whose numbers the model cannot use (Cycle left 0).
    static std::optional<IoFinding> NumberFinding(const ReportedZeroTimeStamp& stamp) noexcept;

    ClockModel(ClockAlgorithm algorithm,
               std::uint32_t period,
               double nominalTicksPerFrame) noexcept;

    // The first stamp of a run: the model starts on it.
    void Start(const ReportedZeroTimeStamp& stamp) noexcept;
    // A stamp the device reported when asked at host time `nowHost` (0: not known). Stamps on
    // the timeline but more than two periods behind it that catch up (each new one by more
    // than half a period) are stale (the sample pattern after a sleep: a warning, followed);
    // ones that stay behind, or a host time more than a period after `nowHost` or before the
    // earliest host time, are not on the host's clock.
    StampOutcome Observe(const ReportedZeroTimeStamp& stamp, std::uint64_t nowHost = 0) noexcept;
    // The host clock's first tick: no stamp's host time can be earlier (0: not known).
    void SetEarliestHostTime(std::uint64_t ticks) noexcept { earliest_ = ticks; }
    // Whether the rate is judged: not for a device whose 'cstb' says its clock is not stable.
    void JudgeRate(bool judge) noexcept { judgeRate_ = judge; }
    // The verdict on the rate of the timeline in force, from its first stamp and its last: at
    // the end of a run, or before the model is replaced.
    std::optional<IoFinding> FinishTimeline() noexcept;

    // The smoothed line: a point on it and its slope.
    const ReportedZeroTimeStamp& Anchor() const noexcept { return anchor_; }
    double TicksPerFrame() const noexcept { return ticksPerFrame_; }
    double NominalTicksPerFrame() const noexcept { return nominal_; }
    // The estimated rate's distance from the nominal one, in parts per million (+: faster).
    double PpmOffNominal() const noexcept { return (nominal_ / ticksPerFrame_ - 1.0) * 1e6; }
    ClockAlgorithm Algorithm() const noexcept { return algorithm_; }
    std::uint32_t Period() const noexcept { return period_; }

private:
    void Restart(const ReportedZeroTimeStamp& stamp) noexcept;
    void Smooth(const ReportedZeroTimeStamp& stamp) noexcept;

    ClockAlgorithm algorithm_;
    std::uint32_t period_;
    double nominal_;
    double ticksPerFrame_;
    ReportedZeroTimeStamp anchor_;
    ReportedZeroTimeStamp last_;            // the latest raw stamp
    ReportedZeroTimeStamp lastUnusable_{};  // the latest stamp refused for its numbers
    bool fresh_ = true;                     // no stamp on this timeline yet
    std::uint64_t stamps_ = 0;              // distinct stamps on this timeline
    ReportedZeroTimeStamp first_;           // the first stamp of this timeline
    std::uint64_t earliest_ = 0;
    bool judgeRate_ = true;
    bool offGridFlagged_ = false;     // one off-grid finding per timeline
    bool clockFlagged_ = false;       // one host-clock finding per timeline
    std::uint64_t behindStamps_ = 0;  // new stamps in a row more than two periods behind
    double lastLag_ = 0.0;            // how far the last new stamp was behind host time
    IoFinding pendingStale_;          // the first of a stretch behind, until it is judged
    bool staleTold_ = false;          // one stale finding a stretch
    bool judged_ = false;             // this timeline's rate verdict given
    std::array<ReportedZeroTimeStamp, kAverageWindow> window_{};
    std::size_t windowCount_ = 0;
    std::size_t windowNext_ = 0;
};

}  // namespace halhost
