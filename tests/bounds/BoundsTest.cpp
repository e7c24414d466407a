// hal-host against a plug-in that reports what no host may take on trust, one fault a build
// (BoundsBreaker.cpp): every number is checked before use and a bad one is a finding of
// `check` or an error naming the property, never a crash or an endless wait; a storm of
// notifications leaves `get` exiting and is named once; a claimed size of gigabytes is refused
// unread; 300 devices load; under --sandbox no program runs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <string_view>

#include "session/Sandbox.hpp"
#include "support/HostProcess.hpp"
#include "support/ReportRules.hpp"
#include "support/TempFolder.hpp"

namespace
{

using halhost::test::Describe;
using halhost::test::HostResult;
using halhost::test::ReportRules;
using halhost::test::RunHalHost;
using halhost::test::RunningHost;
using nlohmann::json;

// Generous: only a hal-host that never ends meets it (a failure guard, never a verdict).
constexpr std::chrono::seconds kGuard{300};

std::string Breaker(const std::string& mode)
{
    return std::string(BOUNDS_BREAKER_DIR) + "/BoundsBreaker-" + mode + ".driver";
}

std::string Uid(const std::string& mode)
{
    return "bounds-breaker:" + mode;
}

std::string Name(const std::string& mode)
{
    std::string name = mode;
    std::erase(name, '-');
    return name;
}

class BoundsTest : public testing::Test
{
protected:
    std::vector<std::string> With(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.end(), {"--state", (folder_ / "state").string()});
        return arguments;
    }

    // The one JSON line of a command, guarded against one that never ends; the exit status.
    json Report(const std::vector<std::string>& arguments, int& exit)
    {
        std::vector<std::string> all = With(arguments);
        all.push_back("--json");
        RunningHost host(all);
        const std::optional<std::string> line = host.Line(kGuard);
        exit = host.Stop(line ? 0 : SIGKILL);
        EXPECT_TRUE(line) << "hal-host did not end: " << arguments[0];
        return line ? json::parse(*line, nullptr, false) : json();
    }

    quendrel::test::TempFolder folder_;
};

struct FaultCase
{
    const char* Mode;
    const char* Rule;
};

class CheckNamesTheFault : public BoundsTest, public testing::WithParamInterface<FaultCase>
{
};

// The check ends on its own, with the fault as a finding of its rule, and fails.
TEST_P(CheckNamesTheFault, AndEnds)
{
    int exit = -1;
    const json report = Report({"check", Breaker(GetParam().Mode)}, exit);
    ASSERT_TRUE(report.is_object()) << report.dump();
    EXPECT_EQ(exit, 1) << report.dump(1);
    EXPECT_GT(ReportRules(report).count(GetParam().Rule), 0u) << report.dump(1);
}

INSTANTIATE_TEST_SUITE_P(Numbers,
                         CheckNamesTheFault,
                         testing::Values(FaultCase{"nan-stamp", "stamp-number"},
                                         FaultCase{"far-host", "stamp-number"},
                                         FaultCase{"falling", "stamp-spacing"},
                                         FaultCase{"huge-rate", "answer-number"},
                                         FaultCase{"inf-rate", "answer-number"},
                                         FaultCase{"big-size", "answer-too-large"}),
                         [](const testing::TestParamInfo<FaultCase>& info)
                         { return Name(info.param.Mode); });

struct RunCase
{
    const char* Mode;
    const char* Clock;
    bool Cycles;  // whether the device takes cycles at all (a first stamp it can be placed on)
};

class RunEndsOnItsLength : public BoundsTest, public testing::WithParamInterface<RunCase>
{
};

// A one-second recording ends, with the stamp's rule named; where the device could be run at
// all, the recording holds the second asked for, neither cut short nor stretched.
TEST_P(RunEndsOnItsLength, WithTheStampNamed)
{
    const RunCase& c = GetParam();
    const std::string file = (folder_ / "r.wav").string();
    int exit = -1;
    const json report = Report({"run", Breaker(c.Mode), "--clock", c.Clock, "--seconds", "1",
                                "--record", Uid(c.Mode) + "=" + file},
                               exit);
    ASSERT_TRUE(report.is_object()) << report.dump();
    EXPECT_LT(exit, 128) << "not a signal: " << report.dump(1);
    EXPECT_FALSE(ReportRules(report).empty()) << report.dump(1);
    if (c.Cycles)
    {
        ASSERT_EQ(report["recorded"].size(), 1u) << report.dump(1);
        EXPECT_EQ(report["recorded"][0]["frames"], 48000) << report.dump(1);
    }
}

INSTANTIATE_TEST_SUITE_P(Stamps,
                         RunEndsOnItsLength,
                         testing::Values(RunCase{"nan-stamp", "virtual", false},
                                         RunCase{"nan-stamp", "real", false},
                                         RunCase{"far-host", "virtual", true},
                                         RunCase{"far-host", "real", true},
                                         RunCase{"falling", "virtual", true},
                                         RunCase{"falling", "real", true}),
                         [](const testing::TestParamInfo<RunCase>& info)
                         { return Name(info.param.Mode) + "_" + info.param.Clock; });

// A device's rate that no sound can be made at is refused as the device's, naming 'nsrt',
// before any sound or recording is sized by it.
TEST_F(BoundsTest, RunRefusesTheDevicesBadRateAsTheDevices)
{
    for (const std::string mode : {"huge-rate", "inf-rate"})
    {
        SCOPED_TRACE(mode);
        const std::string file = (folder_ / "r.wav").string();
        const HostResult r = RunHalHost(
            With({"run", Breaker(mode), "--clock", "virtual", "--record", Uid(mode) + "=" + file}));
        EXPECT_EQ(r.ExitCode, 5) << Describe(r);
        EXPECT_NE(r.Err.find("'nsrt' is "), std::string::npos) << Describe(r);
        EXPECT_NE(r.Err.find("Bounds Breaker (" + mode + ")"), std::string::npos) << Describe(r);
        EXPECT_EQ(r.Err.find("audio file"), std::string::npos) << Describe(r);
    }
}

// A size of 3 GiB is neither allocated nor blamed on the plug-in as a hang: the load looks
// past it, and a read of it names the size.
TEST_F(BoundsTest, AClaimedSizeOfGigabytesIsRefusedUnread)
{
    HostResult r = RunHalHost(With({"info", Breaker("big-size")}));
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    r = RunHalHost(With({"get", Breaker("big-size"), Uid("big-size"), "nsr#"}));
    EXPECT_EQ(r.ExitCode, 5) << Describe(r);
    EXPECT_NE(r.Err.find("claimed 3221225472 bytes"), std::string::npos) << Describe(r);
}

// The bound at load is on the plug-in's time: 300 devices, each of whose reads returns well
// within it, load however long the whole first look takes.
TEST_F(BoundsTest, ThreeHundredDevicesLoad)
{
    const HostResult r =
        RunHalHost(With({"info", Breaker("many-devices"), "--wait", "0.5", "--json"}));
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    const json report = json::parse(r.Out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << Describe(r);
    EXPECT_EQ(report["plugin"]["devices"].size(), 300u) << report["plugin"].dump();
}

// Notifications at 10 kHz on and on: `get` answers and exits (what still waits is dropped).
TEST_F(BoundsTest, GetEndsDuringAStorm)
{
    int exit = -1;
    const json report = Report({"get", Breaker("storm"), Uid("storm"), "lnam"}, exit);
    EXPECT_EQ(exit, 0) << report.dump();
    ASSERT_TRUE(report.is_object()) << report.dump();
    EXPECT_NE(report.dump().find("Bounds Breaker (storm)"), std::string::npos) << report.dump();
}

// `check` names the storm once, as a warning with its rate, and passes on it alone.
TEST_F(BoundsTest, CheckNamesAStormOnceWithItsRate)
{
    int exit = -1;
    const json report = Report({"check", Breaker("storm")}, exit);
    ASSERT_TRUE(report.is_object()) << report.dump();
    const std::multiset<std::string> rules = ReportRules(report);
    EXPECT_EQ(rules.count("notification-storm"), 1u) << report.dump(1);
    for (const json& finding : report["findings"])
        if (finding["rule"] == "notification-storm")
            EXPECT_NE(finding["values"].get<std::string>().find(" a second"), std::string::npos)
                << finding.dump();
    // It passes unless something else is an error (the kit's IO lock is a warning too).
    bool anyError = false;
    for (const json& finding : report["findings"])
        anyError = anyError || finding["severity"] == "error";
    EXPECT_EQ(exit, anyError ? 1 : 0) << report.dump(1);
}

// Under --sandbox the plug-in runs no program; without it the same build does.
TEST_F(BoundsTest, TheSandboxRefusesExecutingPrograms)
{
    // ThreadSanitizer's runtime starts a thread of its own in the supervised child before the
    // sandbox is applied, and Landlock binds only the thread that applies it: hal-host refuses.
    if (std::string_view(QUENDREL_SANITIZER) == "tsan")
        GTEST_SKIP() << "the ThreadSanitizer runtime's own thread keeps the sandbox from applying";
    std::string why;
    if (halhost::Sandbox::KernelAbi(&why) == 0)
        GTEST_SKIP() << "no Landlock here: " << why;
    HostResult r = RunHalHost(With({"info", Breaker("exec")}));
    EXPECT_NE(r.Out.find("exec ran"), std::string::npos) << Describe(r);
    r = RunHalHost(With({"info", Breaker("exec"), "--sandbox"}));
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_NE(r.Out.find("exec refused"), std::string::npos) << Describe(r);
    EXPECT_EQ(r.Out.find("exec ran"), std::string::npos) << Describe(r);
    // The report says what Landlock leaves open.
    EXPECT_NE(r.Err.find("named Unix socket"), std::string::npos) << Describe(r);
}

// What the command line places in a run's time lies inside it, once for each client.
TEST_F(BoundsTest, RunTimesOutsideTheRunOrGivenTwiceAreRefused)
{
    struct Row
    {
        std::vector<std::string> Words;
        int Exit;
        const char* Says;
    };
    const Row rows[] = {
        {{"--lifetime", "1:1:"}, 2, "at or after the run's end at 1 s"},
        {{"--lifetime", "1:3:4"}, 2, "at or after the run's end at 1 s"},
        {{"--buffer-change", "1:1.5:256"}, 2, "at or after the run's end at 1 s"},
        {{"--sleep", "1:5"}, 2, "--sleep at 1 s would come at or after"},
        {{"--lifetime", "1:0.2:", "--lifetime", "1:0.5:"}, 2, "client 1 is given twice"},
        {{"--buffer-change", "1:0.2:256", "--buffer-change", "1:0.5:128"}, 2, "given twice"},
        {{"--lifetime", "1:0:5"}, 0, "leaves at 5 s, after the run's end at 1 s"},
    };
    for (const Row& row : rows)
    {
        std::vector<std::string> words = {
            "run",       Breaker("none"),
            "--clock",   "virtual",
            "--seconds", "1",
            "--record",  Uid("none") + "=" + (folder_ / "r.wav").string()};
        words.insert(words.end(), row.Words.begin(), row.Words.end());
        const HostResult r = RunHalHost(With(words));
        SCOPED_TRACE(row.Says);
        EXPECT_EQ(r.ExitCode, row.Exit) << Describe(r);
        EXPECT_NE(r.Err.find(row.Says), std::string::npos) << Describe(r);
    }
}

// A storage value too large for the storage file is refused at the write: the file is not
// made one that every later session would refuse to read.
TEST_F(BoundsTest, AStorageWriteTooLargeForTheFileLeavesItReadable)
{
    const HostResult run =
        RunHalHost(With({"run", Breaker("huge-storage"), "--clock", "virtual", "--seconds", "0.1",
                         "--record", Uid("huge-storage") + "=" + (folder_ / "r.wav").string()}));
    // The failed write is the run's to report, as any failed storage write is.
    EXPECT_EQ(run.ExitCode, 7) << Describe(run);
    EXPECT_NE(run.Err.find("not written: it would be"), std::string::npos) << Describe(run);
    const HostResult after = RunHalHost(With({"info", Breaker("huge-storage")}));
    EXPECT_EQ(after.ExitCode, 0) << Describe(after);
}

// A storage value nested 300000 deep is refused at the write, where copying it would have gone
// down the stack a level a call until the session's process crashed.
TEST_F(BoundsTest, AStorageValueNestedTooDeepIsRefused)
{
    const HostResult run =
        RunHalHost(With({"run", Breaker("deep-storage"), "--clock", "virtual", "--seconds", "0.1",
                         "--record", Uid("deep-storage") + "=" + (folder_ / "r.wav").string()}));
    EXPECT_EQ(run.ExitCode, 7) << Describe(run);
    EXPECT_NE(run.Err.find("nests deeper than the 512 levels"), std::string::npos) << Describe(run);
}

// A plug-in object owning 200000 objects loads: hal-host's own work between two of its reads
// stays short, so the first look's bound never takes it for a plug-in that did not return.
TEST_F(BoundsTest, TwoHundredThousandOwnedObjectsLoad)
{
    const HostResult r = RunHalHost(With({"get", Breaker("wide-list"), Uid("wide-list"), "nsrt"}));
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_NE(r.Out.find("48000"), std::string::npos) << Describe(r);
}

// A string property answered with another kind of object is an error naming the property, not
// a "CFString" whose value is that object's XML.
TEST_F(BoundsTest, GetRefusesAStringPropertyAnsweredWithANumber)
{
    for (const bool json : {false, true})
    {
        std::vector<std::string> words = {"get", Breaker("name-number"), Uid("name-number"),
                                          "lnam"};
        if (json)
            words.push_back("--json");
        const HostResult r = RunHalHost(With(words));
        EXPECT_EQ(r.ExitCode, 5) << Describe(r);
        EXPECT_NE(r.Err.find("reading 'lnam' of "), std::string::npos) << Describe(r);
        EXPECT_NE(r.Err.find(" where a CFString (type ID "), std::string::npos) << Describe(r);
        EXPECT_EQ(r.Out.find("integer"), std::string::npos) << Describe(r);
    }
}

}  // namespace
