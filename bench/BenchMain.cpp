// bench/BenchMain.cpp
// The benchmark binary's main: runs every Google Benchmark in the binary, then prints one table
// of the registered ratios (RatioTable.hpp), each subject against its baseline from this run.
// Repetitions are interleaved at random and the table uses their medians, so a baseline and its
// subject see the same machine conditions. Command-line flags of Google Benchmark still apply
// and override these defaults.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "RatioTable.hpp"

namespace
{

// Shows runs as the console reporter does and keeps each benchmark's time per iteration.
class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            if (run.error_occurred)
                continue;
            const double ns =
                run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians_[name] = ns;
            else if (run.run_type == Run::RT_Iteration)
                singles_[name].push_back(ns);
        }
    }

    // Median over repetitions when there were several, else the one measurement; < 0 if none.
    double NanosecondsOf(const std::string& name) const
    {
        if (auto m = medians_.find(name); m != medians_.end())
            return m->second;
        auto s = singles_.find(name);
        if (s == singles_.end() || s->second.empty())
            return -1.0;
        return s->second.back();
    }

private:
    std::map<std::string, double> medians_;
    std::map<std::string, std::vector<double>> singles_;
};

void PrintRatioTable(const CollectingReporter& results)
{
    const auto& rows = quendrel::bench::RatioRows();
    if (rows.empty())
        return;
    std::printf(
        "\nRatios, subject over baseline (median real time per iteration, same run; "
        "%u cores)\n",
        std::thread::hardware_concurrency());
    std::printf("%-40s %12s %12s %7s %7s  %s\n", "comparison", "baseline ns", "subject ns", "ratio",
                "goal", "result");
    for (const auto& row : rows)
    {
        const double base = results.NanosecondsOf(row.Baseline);
        const double subject = results.NanosecondsOf(row.Subject);
        if (base <= 0.0 || subject < 0.0)
        {
            std::printf("%-40s %12s %12s %7s %7s  not run (%s / %s)\n", row.Name.c_str(), "-", "-",
                        "-", "-", row.Subject.c_str(), row.Baseline.c_str());
            continue;
        }
        const double ratio = subject / base;
        if (row.Goal > 0.0)
            std::printf("%-40s %12.1f %12.1f %7.2f %7.2f  %s\n", row.Name.c_str(), base, subject,
                        ratio, row.Goal, ratio <= row.Goal ? "pass" : "MISS");
        else
            std::printf("%-40s %12.1f %12.1f %7.2f %7s  shown\n", row.Name.c_str(), base, subject,
                        ratio, "-");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Defaults first, so flags given on the command line win.
    std::vector<char*> args{argv[0]};
    std::string repetitions = "--benchmark_repetitions=7";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    std::string minTime = "--benchmark_min_time=0.1";
    for (std::string* flag : {&repetitions, &interleave, &aggregates, &minTime})
        args.push_back(flag->data());
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);

    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    PrintRatioTable(reporter);
    return 0;
}
