#include "io/ClockModel.hpp"

#include <cmath>
#include <cstring>

namespace halhost
{
namespace
{

constexpr std::uint32_t FourCharCode(const char (&code)[5]) noexcept
{
    return static_cast<std::uint32_t>(code[0]) << 24 | static_cast<std::uint32_t>(code[1]) << 16 |
           static_cast<std::uint32_t>(code[2]) << 8 | static_cast<std::uint32_t>(code[3]);
}

bool Same(const ReportedZeroTimeStamp& a, const ReportedZeroTimeStamp& b) noexcept
{
    return a.SampleTime == b.SampleTime && a.HostTime == b.HostTime && a.Seed == b.Seed;
}

// Bit for bit, so a NaN sample time repeated is the same stamp.
bool SameBits(const ReportedZeroTimeStamp& a, const ReportedZeroTimeStamp& b) noexcept
{
    return std::memcmp(&a.SampleTime, &b.SampleTime, sizeof a.SampleTime) == 0 &&
           a.HostTime == b.HostTime && a.Seed == b.Seed;
}

}  // namespace

std::optional<IoFinding> ClockModel::NumberFinding(const ReportedZeroTimeStamp& stamp) noexcept
{
    if (std::isfinite(stamp.SampleTime) && std::fabs(stamp.SampleTime) <= kMostSampleTime &&
        stamp.HostTime < kMostHostTime)
        return std::nullopt;
    IoFinding finding;
    finding.What = Rule::StampNumber;
    finding.Sample = stamp.SampleTime;
    finding.Host = stamp.HostTime;
    finding.Seed = stamp.Seed;
    return finding;
}

ClockAlgorithm ClockAlgorithmOf(std::uint32_t selector) noexcept
{
    if (selector == FourCharCode("raww"))
        return ClockAlgorithm::Raw;
    if (selector == FourCharCode("mavg"))
        return ClockAlgorithm::MovingAverage;
    return ClockAlgorithm::SimpleIIR;
}

const char* ClockAlgorithmName(ClockAlgorithm algorithm) noexcept
{
    switch (algorithm)
    {
        case ClockAlgorithm::Raw:
            return "raww";
        case ClockAlgorithm::MovingAverage:
            return "mavg";
        case ClockAlgorithm::SimpleIIR:
            break;
    }
    return "iirf";
}

const char* ResyncCauseName(ResyncCause cause) noexcept
{
    switch (cause)
    {
        case ResyncCause::Late:
            return "late";
        case ResyncCause::Sleep:
            return "sleep";
        case ResyncCause::SeedChange:
            return "seed-change";
        case ResyncCause::ConfigurationChange:
            return "configuration-change";
        case ResyncCause::BadStamp:
            break;
    }
    return "bad-stamp";
}

ClockModel::ClockModel(ClockAlgorithm algorithm,
                       std::uint32_t period,
                       double nominalTicksPerFrame) noexcept
    : algorithm_(algorithm),
      period_(period),
      nominal_(nominalTicksPerFrame),
      ticksPerFrame_(nominalTicksPerFrame)
{
}

void ClockModel::Start(const ReportedZeroTimeStamp& stamp) noexcept
{
    Restart(stamp);
}

void ClockModel::Restart(const ReportedZeroTimeStamp& stamp) noexcept
{
    ticksPerFrame_ = nominal_;
    anchor_ = stamp;
    last_ = stamp;
    first_ = stamp;
    fresh_ = false;
    stamps_ = 1;
    offGridFlagged_ = false;
    clockFlagged_ = false;
    behindStamps_ = 0;
    staleTold_ = false;
    judged_ = false;
    window_[0] = stamp;
    windowCount_ = 1;
    windowNext_ = 1 % kAverageWindow;
}

std::optional<IoFinding> ClockModel::FinishTimeline() noexcept
{
    const bool judged = judged_;
    judged_ = true;
    if (judged || fresh_ || !judgeRate_ || stamps_ < 2 || last_.SampleTime <= first_.SampleTime)
        return std::nullopt;
    const double slope =
        (static_cast<double>(last_.HostTime) - static_cast<double>(first_.HostTime)) /
        (last_.SampleTime - first_.SampleTime);
    if (slope <= 0.0)
        return std::nullopt;
    const double ppm = (nominal_ / slope - 1.0) * 1e6;
    if (std::fabs(ppm) <= kRateBoundPpm)
        return std::nullopt;
    IoFinding finding;
    finding.What = Rule::StampRate;
    finding.Sample = ppm;
    finding.Expected = kRateBoundPpm;
    finding.Period = period_;
    finding.Before =
        period_ > 0 ? static_cast<std::uint64_t>((last_.SampleTime - first_.SampleTime) / period_)
                    : 0;
    finding.Host = last_.HostTime;
    finding.Seed = last_.Seed;
    return finding;
}

StampOutcome ClockModel::Observe(const ReportedZeroTimeStamp& stamp, std::uint64_t nowHost) noexcept
{
    StampOutcome out;
    if (const std::optional<IoFinding> unusable = NumberFinding(stamp))
    {
        // Never used; noted once while the device repeats it.
        if (!SameBits(stamp, lastUnusable_))
            out.Broke = unusable;
        lastUnusable_ = stamp;
        return out;
    }
    // The device answers with the same stamp until its next period (a bad one too).
    if (Same(stamp, last_))
        return out;
    if (fresh_)
    {
        // The stamp after a bad one: the model starts on it.
        Restart(stamp);
        out.NewStamp = true;
        out.Restarted = true;
        return out;
    }
    out.NewStamp = true;
    IoFinding finding;
    finding.Sample = stamp.SampleTime;
    finding.Host = stamp.HostTime;
    finding.Seed = stamp.Seed;
    finding.Period = period_;
    const double period = period_;
    const double periodTicks = period * ticksPerFrame_;
    // Whole periods host time moved since the last stamp, at the estimated rate.
    const double hostDelta =
        static_cast<double>(stamp.HostTime) - static_cast<double>(last_.HostTime);
    const double periods = period > 0 ? std::llround(hostDelta / periodTicks) : 0;
    const double expected = last_.SampleTime + periods * period;
    if (stamp.Seed != last_.Seed)
    {
        // A new seed is a new timeline; one that goes on where the old one was is a resync
        // the device asked for without cause.
        if (period > 0 && hostDelta > 0 && stamp.SampleTime == expected)
        {
            finding.What = Rule::StampSeedNoJump;
            finding.Expected = expected;
            finding.Before = last_.Seed;
            out.Broke = finding;
        }
        else
            out.NewTimeline = true;
        out.Rate = FinishTimeline();
        out.Resynced = ResyncCause::SeedChange;
        Restart(stamp);
        return out;
    }
    if (hostDelta <= 0)
    {
        finding.What = Rule::StampHostTime;
        finding.Before = last_.HostTime;
        finding.Expected = last_.SampleTime;
    }
    else if (period > 0 && (stamp.SampleTime != expected || periods < 1))
    {
        // The documented rule: the stamp after one at X is at X + period (as far as host time
        // moved); also a new host time for the sample time before, no period between them.
        finding.What = Rule::StampSpacing;
        finding.Expected = periods < 1 ? last_.SampleTime + period : expected;
        finding.Before = last_.HostTime;
    }
    else
    {
        // On the timeline: followed, with at most a warning.
        const bool ahead =
            nowHost > 0 && period > 0 &&
            static_cast<double>(stamp.HostTime) > static_cast<double>(nowHost) + periodTicks;
        const bool early = earliest_ > 0 && stamp.HostTime < earliest_;
        const double lag =
            nowHost > stamp.HostTime ? static_cast<double>(nowHost - stamp.HostTime) : 0.0;
        const bool behind = period > 0 && lag > 2.0 * periodTicks;
        // Behind host time, a stamp either catches up (the sample pattern after a sleep: one
        // period a call, far more than host time moves between calls) or stays behind (a clock
        // that is not the host's). The first of a stretch is judged by the second.
        bool offClock = ahead || early;
        std::optional<IoFinding> stale;
        if (behind && behindStamps_ == 0)
        {
            pendingStale_ = finding;
            pendingStale_.What = Rule::StampStale;
            // The stamp of the period `nowHost` lies in.
            pendingStale_.Expected = stamp.SampleTime + std::floor(lag / periodTicks) * period;
            pendingStale_.Before = nowHost;
            staleTold_ = false;
        }
        else if (behind && lag < lastLag_ - periodTicks / 2)
        {
            if (!staleTold_)
                stale = pendingStale_;
            staleTold_ = true;
        }
        else if (behind)
        {
            offClock = true;
            staleTold_ = true;  // not stale: behind for good
        }
        else if (behindStamps_ == 1 && !staleTold_)
            stale = pendingStale_;  // one stamp behind, then the most recent again
        behindStamps_ = behind ? behindStamps_ + 1 : 0;
        lastLag_ = lag;
        if (offClock && !clockFlagged_)
        {
            clockFlagged_ = true;
            finding.What = Rule::StampHostClock;
            finding.Before = nowHost;
            // Status: how it is off (0 before the clock began, 1 ahead of now, 2 behind for
            // good); Expected: the bound it is past.
            finding.Status = early ? 0 : ahead ? 1 : 2;
            finding.Expected = early   ? static_cast<double>(earliest_)
                               : ahead ? static_cast<double>(nowHost) + periodTicks
                                       : static_cast<double>(nowHost) - 2.0 * periodTicks;
            out.Broke = finding;
        }
        else if (stale)
            out.Broke = stale;
        else if (period > 0 && std::fmod(stamp.SampleTime, period) != 0.0 && !offGridFlagged_)
        {
            offGridFlagged_ = true;
            finding.What = Rule::StampOffGrid;
            finding.Expected = std::floor(stamp.SampleTime / period) * period;
            out.Broke = finding;
        }
        Smooth(stamp);
        ++stamps_;
        return out;
    }
    out.Broke = finding;
    out.Rate = FinishTimeline();
    out.Resynced = ResyncCause::BadStamp;
    // The model starts again from the next stamp; until then it keeps its line.
    fresh_ = true;
    last_ = stamp;
    return out;
}

void ClockModel::Smooth(const ReportedZeroTimeStamp& stamp) noexcept
{
    const double slope =
        (static_cast<double>(stamp.HostTime) - static_cast<double>(last_.HostTime)) /
        (stamp.SampleTime - last_.SampleTime);
    switch (algorithm_)
    {
        case ClockAlgorithm::Raw:
            ticksPerFrame_ = slope;
            anchor_ = stamp;
            break;
        case ClockAlgorithm::SimpleIIR:
        {
            ticksPerFrame_ += kIirWeight * (slope - ticksPerFrame_);
            const double predicted = static_cast<double>(anchor_.HostTime) +
                                     (stamp.SampleTime - anchor_.SampleTime) * ticksPerFrame_;
            const double host =
                predicted + kIirWeight * (static_cast<double>(stamp.HostTime) - predicted);
            anchor_ = ReportedZeroTimeStamp{
                stamp.SampleTime, static_cast<std::uint64_t>(std::llround(host)), stamp.Seed};
            break;
        }
        case ClockAlgorithm::MovingAverage:
        {
            window_[windowNext_] = stamp;
            windowNext_ = (windowNext_ + 1) % kAverageWindow;
            if (windowCount_ < kAverageWindow)
                ++windowCount_;
            const ReportedZeroTimeStamp& oldest =
                window_[windowCount_ < kAverageWindow ? 0 : windowNext_];
            ticksPerFrame_ =
                (static_cast<double>(stamp.HostTime) - static_cast<double>(oldest.HostTime)) /
                (stamp.SampleTime - oldest.SampleTime);
            double sum = 0.0;
            for (std::size_t i = 0; i < windowCount_; ++i)
                sum += static_cast<double>(window_[i].HostTime) +
                       (stamp.SampleTime - window_[i].SampleTime) * ticksPerFrame_;
            anchor_ = ReportedZeroTimeStamp{
                stamp.SampleTime,
                static_cast<std::uint64_t>(std::llround(sum / static_cast<double>(windowCount_))),
                stamp.Seed};
            break;
        }
    }
    last_ = stamp;
}

}  // namespace halhost
