// hal-soak: the soak run as a program. `hal-soak --hours 6` is what `make soak` runs; the
// exit status is 0 when every check held.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <filesystem>

#include "SoakRun.hpp"
#include "product/QuendrelPlugin.hpp"

namespace fs = std::filesystem;

// Returns 0 for a passed report, 1 for a finished run whose report did not pass and 2 when
// something threw, so a script can tell a failed check from a run that never completed.
int main(int argc, char** argv)
{
    CLI::App app{
        "hal-soak: hours of simulated IO, presence changes and 'qdlp' writes against "
        "the plug-in bundle, in virtual time, every recorded frame checked"};
    double hours = 6.0;
    double minutes = 0.0;
    halsoak::SoakOptions options;
    app.add_option("--hours", hours, "Simulated hours (default 6)")->check(CLI::NonNegativeNumber);
    app.add_option("--minutes", minutes, "Simulated minutes, instead of --hours")
        ->check(CLI::PositiveNumber);
    app.add_option("--seed", options.Seed, "The run's seed; a seed gives the same run");
    app.add_option("--bundle", options.Bundle, "The plug-in bundle (default: the built one)");
    app.add_option("--companion", options.Companion,
                   "The companion bundle to copy (default: the example)");
    app.add_option("--least-presence", options.LeastPresenceSequences,
                   "Presence sequences the run has at least (default 4)");
    // The macro returns from main itself on a bad option or on --help, so nothing below runs then.
    CLI11_PARSE(app, argc, argv);
    // A positive --minutes wins over --hours: --minutes 30 gives 1800 s whatever the hours are.
    // With --hours 0 the target is 0 s and the run lasts until it has had its least number of
    // presence sequences.
    options.SimulatedSeconds = minutes > 0.0 ? minutes * 60.0 : hours * 3600.0;
    if (options.Bundle.empty())
        options.Bundle = halhost::DefaultBundle();
    if (options.Companion.empty())
        options.Companion = fs::path(QUENDREL_EXAMPLES_DIR) / "Quendrel Companion.app";
    // Progress goes to stderr, which leaves stdout with the report alone.
    options.Progress = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    try
    {
        const halsoak::SoakReport report = halsoak::RunSoak(options);
        std::printf("%s", halsoak::Describe(report).c_str());
        std::fflush(stdout);
        return report.Passed() ? 0 : 1;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "hal-soak: %s\n", e.what());
        return 2;
    }
}
