// The command line: what parses, what is a usage error (exit 2), and the value parsers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/Cli.hpp"

namespace halhost
{
namespace
{

std::optional<HostOptions> Parse(std::vector<std::string> words, int& exitCode)
{
    words.insert(words.begin(), "hal-host");
    std::vector<const char*> argv;
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    return ParseHostArgs(static_cast<int>(argv.size()), argv.data(), exitCode);
}

TEST(CliTest, UsageErrorsExitWithTwo)
{
    const std::vector<std::vector<std::string>> rows = {
        {},
        {"bogus"},
        {"info"},
        {"get", "b.driver", "1"},
        {"set", "b.driver", "1", "nsrt"},
        {"get", "b.driver", "1", "nsrt", "--scope", "sideways"},
        {"run", "b.driver"},
        {"run", "b.driver", "--play", "no-equals-sign"},
        {"run", "b.driver", "--play", "=x.wav"},
        {"run", "b.driver", "--set", "uid-without-selector=1"},
        {"run", "b.driver", "--seconds", "1", "--record", "u=f", "--clock", "sundial"},
        {"run", "b.driver", "--seconds", "1", "--record", "u=f", "--timebase", "3"},
        {"run", "b.driver", "--seconds", "1", "--record", "u=f", "--timebase", "0/1"},
        {"run", "b.driver", "--seconds", "-1", "--record", "u=f"},
        {"run", "b.driver", "--seconds", "1", "--record", "u=f", "--buffer-frames", "0"},
        {"demo", "--buffer-frames", "abc"},
    };
    for (const auto& row : rows)
    {
        int exitCode = -1;
        std::string line;
        for (const auto& word : row)
            line += word + " ";
        EXPECT_FALSE(Parse(row, exitCode)) << line;
        EXPECT_EQ(exitCode, 2) << line;
    }
}

// Nothing played and no --seconds: a recording that runs until interrupted.
TEST(CliTest, ARecordWithoutSecondsRunsUntilInterrupted)
{
    int exitCode = -1;
    const auto options =
        Parse({"run", "b.driver", "--record", "uid=x.wav", "--json", "--fail-on-gaps"}, exitCode);
    ASSERT_TRUE(options);
    EXPECT_FALSE(options->Run.Seconds);
    EXPECT_TRUE(options->Run.Json);
    EXPECT_TRUE(options->Run.FailOnGaps);
    const auto demo = Parse({"demo", "--json"}, exitCode);
    ASSERT_TRUE(demo);
    EXPECT_TRUE(demo->Demo.Json);
}

TEST(CliTest, HelpOnEveryCommandExitsWithZero)
{
    for (const char* command : {"info", "get", "set", "run", "demo"})
    {
        int exitCode = -1;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(Parse({command, "--help"}, exitCode));
        const std::string help = testing::internal::GetCapturedStdout();
        EXPECT_EQ(exitCode, 0) << command;
        EXPECT_NE(help.find("--state"), std::string::npos) << command;
    }
}

TEST(CliTest, RunOptionsArriveAsRecords)
{
    int exitCode = -1;
    const auto options = Parse({"run",
                                "b.driver",
                                "--play",
                                "com.x.feed=in put.wav",
                                "--record",
                                "Quendrel Microphone=out.wav",
                                "--seconds",
                                "1.5",
                                "--buffer-frames",
                                "256",
                                "--clock",
                                "virtual",
                                "--timebase",
                                "125/3",
                                "--register",
                                "/Applications/Q.app",
                                "--set",
                                "com.x.speaker:lcsv=0.5",
                                "--input-safety",
                                "32",
                                "--state",
                                "/tmp/s"},
                               exitCode);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->What, HostOptions::Command::Run);
    EXPECT_EQ(options->Bundle, "b.driver");
    ASSERT_EQ(options->Run.Play.size(), 1u);
    EXPECT_EQ(options->Run.Play[0].Device, "com.x.feed");
    EXPECT_EQ(options->Run.Play[0].File, "in put.wav");
    EXPECT_EQ(options->Run.Record[0].Device, "Quendrel Microphone");
    EXPECT_EQ(options->Run.Seconds, 1.5);
    EXPECT_EQ(options->Run.Geometry.BufferFrames, 256u);
    EXPECT_EQ(options->Run.Clock.Kind, ClockKind::Virtual);
    EXPECT_EQ(options->Run.Clock.HostTimebase.Numer, 125u);
    EXPECT_EQ(options->Run.Clock.HostTimebase.Denom, 3u);
    EXPECT_EQ(options->Run.Register, std::vector<std::string>{"/Applications/Q.app"});
    ASSERT_EQ(options->Run.Sets.size(), 1u);
    EXPECT_EQ(options->Run.Sets[0].Object, "com.x.speaker");
    EXPECT_EQ(options->Run.Sets[0].Selector, "lcsv");
    EXPECT_EQ(options->Run.Geometry.InputSafety, 32u);
    EXPECT_FALSE(options->Run.Geometry.OutputSafety);
    EXPECT_EQ(options->StateFolder, "/tmp/s");
    EXPECT_TRUE(options->StateGiven);
}

TEST(CliTest, TheStateFolderDefaultsToTheXdgStateHome)
{
    int exitCode = -1;
    const char* home = std::getenv("HOME");
    const std::string savedHome = home ? home : "";
    setenv("XDG_STATE_HOME", "/var/tmp/xdg", 1);
    auto options = Parse({"info", "b.driver"}, exitCode);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->StateFolder, "/var/tmp/xdg/hal-host");
    EXPECT_FALSE(options->StateGiven);
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", "/home/someone", 1);
    options = Parse({"info", "b.driver"}, exitCode);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->StateFolder, "/home/someone/.local/state/hal-host");
    setenv("HOME", savedHome.c_str(), 1);
}

TEST(CliTest, AssignmentsSplitAtTheLastColonBeforeTheEqualsSign)
{
    const auto a = ParseAssignment("Quendrel Speaker:lcsv=0.5");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Object, "Quendrel Speaker");
    EXPECT_EQ(a->Selector, "lcsv");
    EXPECT_EQ(a->Values, std::vector<std::string>{"0.5"});
    const auto b = ParseAssignment("a:b:qdlp=/x=y.app");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Object, "a:b");
    EXPECT_EQ(b->Values, std::vector<std::string>{"/x=y.app"});
    for (const char* bad : {"nocolon=1", ":lcsv=1", "dev:=1", "dev:lcsv=", "dev:lcsv"})
        EXPECT_FALSE(ParseAssignment(bad)) << bad;
}

TEST(CliTest, Timebases)
{
    EXPECT_TRUE(ParseTimebase("1/1"));
    EXPECT_EQ(ParseTimebase("125/3")->Numer, 125u);
    for (const char* bad : {"", "1", "/3", "3/", "1/0", "0/1", "-1/3", "a/b", "1/2/3"})
        EXPECT_FALSE(ParseTimebase(bad)) << bad;
}

}  // namespace
}  // namespace halhost
