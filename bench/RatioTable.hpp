// bench/RatioTable.hpp
// RatioTable: the rows of ratios the benchmark binary prints after its run, each a subject
// benchmark's time over a baseline benchmark's time, both measured in the same run.
// Any benchmark file registers its rows at static initialisation:
//
//   QUENDREL_RATIO("ring 512 frames", "BM_TwoMemcpy/512", "BM_RingWriteRead/512", 1.5);
//   QUENDREL_RATIO("heap after load, bytes", "", "BM_HeapBundleLoad", 1310720, "heap_bytes");
//
// Names are Google Benchmark run names (the family name, then "/arg" for each argument).
// BenchMain.cpp reads the rows; nothing else should.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quendrel::bench
{

// The counter name a row gives to compare wall time per iteration instead of processor time:
// for a figure whose point is time spent waiting (a read blocked behind another thread).
inline constexpr const char* kRealTime = "real_ns";

struct RatioRow
{
    std::string Name;      // what the row compares, as printed
    std::string Baseline;  // run name of the benchmark that counts as 1.0
    std::string Subject;   // run name of the benchmark measured against it
    double Goal = 0.0;     // subject ÷ baseline must be at most this; 0: no goal, shown only
    // Empty: the runs' processor time per iteration (the benchmark thread's). Otherwise the user
    // counter of that name in both runs (e.g. "heap_bytes").
    std::string Counter = {};
    // Set: the row compares two differences, (Subject - SubjectLess) / (Baseline - BaselineLess),
    // e.g. what added clients cost one driver against what they cost another.
    std::string BaselineLess = {};
    std::string SubjectLess = {};
};
// A row with an empty Baseline is an absolute figure: the subject's value (in ns, or in the
// counter's unit) must be at most Goal. BenchMain prints those in a table of their own.

// Every registered row, in registration order (per file; files in link order).
inline std::vector<RatioRow>& RatioRows()
{
    static std::vector<RatioRow> rows;
    return rows;
}

inline bool RegisterRatio(RatioRow row)
{
    RatioRows().push_back(std::move(row));
    return true;
}

}  // namespace quendrel::bench

#define QUENDREL_RATIO_JOIN2(a, b) a##b
#define QUENDREL_RATIO_JOIN(a, b) QUENDREL_RATIO_JOIN2(a, b)
// QUENDREL_RATIO(name, baseline, subject, goal): registers one row of the ratio table.
#define QUENDREL_RATIO(...)                                                              \
    [[maybe_unused]] static const bool QUENDREL_RATIO_JOIN(quendrelRatio, __COUNTER__) = \
        ::quendrel::bench::RegisterRatio(::quendrel::bench::RatioRow{__VA_ARGS__})
