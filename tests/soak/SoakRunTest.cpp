// The soak in a short form: simulated minutes instead of hours, bounded by counts (at least
// four presence sequences), with every check the long run makes, run as the program `make
// soak` runs (one process per run: the host clock and the plug-in's driver are process-wide,
// and under the asan preset its exit status includes LeakSanitizer's verdict).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace
{

struct SoakOutput
{
    int Status = -1;
    std::string Text;
};

SoakOutput RunHalSoak(const std::string& arguments)
{
    SoakOutput result;
    // Under the asan preset hal-soak itself is checked for leaks (see CMakeLists.txt).
    const std::string leakCheck = std::string(QUENDREL_SANITIZER) == "asan"
                                      ? "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 "
                                      : "";
    const std::string command = leakCheck + "'" + HAL_SOAK_PATH + "' " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        result.Text += buffer;
    const int status = pclose(pipe);
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The numbers of the report line that matches `pattern`; empty when none does.
std::vector<unsigned long long> Numbers(const std::string& text, const std::string& pattern)
{
    std::smatch match;
    std::vector<unsigned long long> numbers;
    if (!std::regex_search(text, match, std::regex(pattern)))
        return numbers;
    for (std::size_t i = 1; i < match.size(); ++i)
        numbers.push_back(std::stoull(match[i].str()));
    return numbers;
}

TEST(SoakRun, MinutesOfIoAndPresenceChangesRecordOnlyThePlayedFramesOrSilence)
{
    const SoakOutput run = RunHalSoak("--minutes 10 --seed 7");
    const std::string& text = run.Text;
    std::printf("%s", text.c_str());
    ASSERT_EQ(run.Status, 0) << text;
    EXPECT_NE(text.find("soak passed"), std::string::npos);
    // The run did what it claims: audio came through both pairs unchanged, the devices left
    // and came back while the watcher was held to the hysteresis, buffers stayed in range.
    for (const char* pair : {"microphone pair", "speaker pair"})
    {
        SCOPED_TRACE(pair);
        const auto frames = Numbers(text, std::string(pair) +
                                              ": (\\d+) frames recorded: (\\d+) the played frame "
                                              "\\([0-9.]+%\\), (\\d+) silence, (\\d+) foreign");
        ASSERT_EQ(frames.size(), 4u) << text;
        EXPECT_GT(frames[1], 48000u);
        EXPECT_EQ(frames[1] + frames[2], frames[0]);
        EXPECT_EQ(frames[3], 0u);
    }
    const auto presence = Numbers(text,
                                  "presence: (\\d+) sequences, (\\d+) stepped checks compared, "
                                  "(\\d+) mismatches, (\\d+) withdrawals, (\\d+) returns");
    ASSERT_EQ(presence.size(), 5u) << text;
    EXPECT_GE(presence[0], 4u);
    EXPECT_EQ(presence[2], 0u);
    EXPECT_GE(presence[3], 1u);
    EXPECT_GE(presence[4], 1u);
    const auto buffers = Numbers(text, "buffers (\\d+)\\.\\.(\\d+) frames");
    ASSERT_EQ(buffers.size(), 2u) << text;
    EXPECT_GE(buffers[0], 64u);
    EXPECT_LE(buffers[1], 4096u);
    const auto seconds = Numbers(text, "\\((\\d+) s\\) in");
    ASSERT_EQ(seconds.size(), 1u) << text;
    EXPECT_GE(seconds[0], 600u);
}

std::string SignatureOf(const SoakOutput& run)
{
    const auto at = run.Text.find("signature ");
    if (run.Status != 0 || at == std::string::npos)
        return "hal-soak failed:\n" + run.Text;
    return run.Text.substr(at, run.Text.find('\n', at) - at);
}

TEST(SoakRun, OneSeedGivesOneRun)
{
    const std::string first = SignatureOf(RunHalSoak("--minutes 10 --seed 7"));
    ASSERT_EQ(first.rfind("signature ", 0), 0u) << first;
    EXPECT_EQ(SignatureOf(RunHalSoak("--minutes 10 --seed 7")), first);
    EXPECT_NE(SignatureOf(RunHalSoak("--minutes 10 --seed 8")), first);
}

}  // namespace
