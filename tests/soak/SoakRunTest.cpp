// The soak in a short form: simulated minutes instead of hours, bounded by counts (at least
// four presence sequences), with every check the long run makes. Each case is a process of its
// own (the host clock and the plug-in's driver are process-wide).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "SoakRun.hpp"

namespace halsoak
{
namespace
{

SoakOptions ShortRun(std::uint64_t seed)
{
    SoakOptions options;
    options.SimulatedSeconds = 10 * 60.0;
    options.LeastPresenceSequences = 4;
    options.LongestRoundSeconds = 60.0;
    options.Seed = seed;
    options.Bundle = QUENDREL_BUNDLE_DIR;
    options.Companion = std::string(QUENDREL_EXAMPLES_DIR) + "/Quendrel Companion.app";
    return options;
}

TEST(SoakRun, MinutesOfIoAndPresenceChangesRecordOnlyThePlayedFramesOrSilence)
{
    const SoakReport report = RunSoak(ShortRun(7));
    const std::string text = Describe(report);
    std::printf("%s", text.c_str());
    EXPECT_TRUE(report.Passed()) << text;
    EXPECT_GE(report.SimulatedSeconds, 600.0);
    EXPECT_EQ(report.Microphone.Foreign, 0u);
    EXPECT_EQ(report.Speaker.Foreign, 0u);
    // The run did what it claims: audio came through both pairs, the devices left and came
    // back while the watcher was held to the hysteresis, and buffer sizes stayed in range.
    EXPECT_GT(report.Microphone.Matched, 48000u);
    EXPECT_GT(report.Speaker.Matched, 48000u);
    EXPECT_EQ(report.Presence.Mismatches, 0u);
    EXPECT_GE(report.Presence.Sequences, 4u);
    EXPECT_GE(report.Presence.Hides, 1u);
    EXPECT_GE(report.Presence.Shows, 1u);
    EXPECT_GE(report.SmallestBuffer, 64u);
    EXPECT_LE(report.LargestBuffer, 4096u);
    EXPECT_GT(report.PathWrites, 0u);
}

// The same seed twice, in two processes of the program `make soak` runs.
std::string SignatureOf(std::uint64_t seed)
{
    const std::string command = std::string("'") + HAL_SOAK_PATH + "' --minutes 10 --seed " +
                                std::to_string(seed) + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "cannot run " + command;
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    const int status = pclose(pipe);
    const auto at = out.find("signature ");
    if (status != 0 || at == std::string::npos)
        return "hal-soak failed:\n" + out;
    return out.substr(at, out.find('\n', at) - at);
}

TEST(SoakRun, OneSeedGivesOneRun)
{
    const std::string first = SignatureOf(7);
    ASSERT_EQ(first.rfind("signature ", 0), 0u) << first;
    EXPECT_EQ(SignatureOf(7), first);
}

}  // namespace
}  // namespace halsoak
