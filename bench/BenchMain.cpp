// bench/BenchMain.cpp
// The benchmark binary's main: runs every Google Benchmark in the binary, then prints one table
// of the registered ratios (RatioTable.hpp), each subject against its baseline from this run.
// Repetitions are interleaved at random and the table uses their medians, so a baseline and its
// subject see the same machine conditions. Command-line flags of Google Benchmark still apply
// and override these defaults. Colour only on a terminal, as --benchmark_color=auto means.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "RatioTable.hpp"

namespace
{

// What --benchmark_color asks for (the last one given; "auto" when none): colour on a terminal
// only. The library decides this for its own reporter, never for one a program passes in.
bool ColourWanted(const std::vector<char*>& args)
{
    std::string_view value = "auto";
    for (const char* arg : args)
    {
        const std::string_view flag = arg;
        if (flag == "--benchmark_color")
            value = "true";
        else if (flag.rfind("--benchmark_color=", 0) == 0)
            value = flag.substr(std::string_view("--benchmark_color=").size());
    }
    if (value == "auto")
    {
        const char* term = std::getenv("TERM");
        return isatty(STDOUT_FILENO) == 1 && term != nullptr && std::string_view(term) != "dumb";
    }
    for (std::string_view no : {"false", "no", "off", "0", "f", "n"})
    {
        if (value == no)
            return false;
    }
    return true;
}

// The pseudo-counter a row names to compare wall time instead (quendrel::bench::kRealTime).
constexpr const char* kRealTime = quendrel::bench::kRealTime;

// Shows runs as the console reporter does and keeps each benchmark's time per iteration.
class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    explicit CollectingReporter(bool colour)
        : benchmark::ConsoleReporter(colour ? OO_ColorTabular : OO_Tabular)
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            if (run.error_occurred)
                continue;
            // Processor time: wall time swings with the machine's load, and a baseline that
            // moves by 2x makes every ratio over it mean nothing.
            const double ns =
                run.GetAdjustedCPUTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const double realNs =
                run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
            {
                medians_[name] = ns;
                medianCounters_[name + "#" + kRealTime] = realNs;
                for (const auto& [counter, value] : run.counters)
                    medianCounters_[name + "#" + counter] = value.value;
            }
            else if (run.run_type == Run::RT_Iteration)
            {
                singles_[name].push_back(ns);
                singleCounters_[name + "#" + kRealTime] = realNs;
                for (const auto& [counter, value] : run.counters)
                    singleCounters_[name + "#" + counter] = value.value;
            }
        }
    }

    // A user counter's median over repetitions, else its last value; < 0 if none.
    double CounterOf(const std::string& name, const std::string& counter) const
    {
        const std::string key = name + "#" + counter;
        if (auto m = medianCounters_.find(key); m != medianCounters_.end())
            return m->second;
        auto s = singleCounters_.find(key);
        return s == singleCounters_.end() ? -1.0 : s->second;
    }

    // What a ratio row compares for one benchmark: its time, or the row's counter.
    double ValueOf(const std::string& name, const std::string& counter) const
    {
        return counter.empty() ? NanosecondsOf(name) : CounterOf(name, counter);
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
    std::map<std::string, double> medianCounters_;  // by "run name#counter"
    std::map<std::string, double> singleCounters_;
};

void PrintAbsoluteTable(const CollectingReporter& results)
{
    bool header = false;
    for (const auto& row : quendrel::bench::RatioRows())
    {
        if (!row.Baseline.empty())
            continue;
        if (!header)
        {
            std::printf(
                "\nAbsolute figures (median processor time or counter over repetitions, same "
                "run)\n");
            std::printf("%-40s %14s %14s %-10s  %s\n", "figure", "value", "goal", "unit", "result");
            header = true;
        }
        const double value = results.ValueOf(row.Subject, row.Counter);
        const char* unit = row.Counter.empty() ? "ns" : row.Counter.c_str();
        if (value < 0.0)
            std::printf("%-40s %14s %14s %-10s  not run (%s)\n", row.Name.c_str(), "-", "-", unit,
                        row.Subject.c_str());
        else if (row.Goal > 0.0)
            std::printf("%-40s %14.1f %14.1f %-10s  %s\n", row.Name.c_str(), value, row.Goal, unit,
                        value <= row.Goal ? "pass" : "MISS");
        else
            std::printf("%-40s %14.1f %14s %-10s  shown\n", row.Name.c_str(), value, "-", unit);
    }
}

void PrintRatioTable(const CollectingReporter& results)
{
    const auto& rows = quendrel::bench::RatioRows();
    if (rows.empty())
        return;
    std::printf(
        "\nRatios, subject over baseline (median processor time per iteration in ns, or the "
        "counter "
        "a row names; same run; %u cores)\n",
        std::thread::hardware_concurrency());
    std::printf("%-40s %12s %12s %7s %7s  %s\n", "comparison", "baseline", "subject", "ratio",
                "goal", "result");
    for (const auto& row : rows)
    {
        if (row.Baseline.empty())
            continue;  // an absolute figure
        const auto valueOf = [&](const std::string& name, const std::string& less)
        {
            const double value = results.ValueOf(name, row.Counter);
            if (less.empty() || value < 0.0)
                return value;
            const double minus = results.ValueOf(less, row.Counter);
            return minus < 0.0 ? -1.0 : value - minus;
        };
        const double base = valueOf(row.Baseline, row.BaselineLess);
        const double subject = valueOf(row.Subject, row.SubjectLess);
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
    // Read before Initialize, which takes the flags it knows out of the list.
    const bool colour = ColourWanted(args);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);

    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    CollectingReporter reporter(colour);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    PrintRatioTable(reporter);
    PrintAbsoluteTable(reporter);
    return 0;
}
