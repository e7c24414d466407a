// The audio server's rules as hal-host checks them: each RuleBreaker bundle breaks exactly one
// rule and is found breaking that one and no other; the well-behaved build of the same plug-in,
// our bundle and the kit's SinewaveDevice example break none.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>

#include "HostProcess.hpp"
#include "audio/AudioFile.hpp"
#include "support/TempFolder.hpp"

namespace
{

using halhost::test::HostResult;
using halhost::test::RunHalHost;
using nlohmann::json;

std::string Describe(const HostResult& r)
{
    return "exit " + std::to_string(r.ExitCode) + "\nstdout:\n" + r.Out + "stderr:\n" + r.Err;
}

std::string Breaker(const std::string& mode)
{
    return std::string(RULE_BREAKER_DIR) + "/RuleBreaker-" + mode + ".driver";
}

// The rule names of every finding in a report's "devices" (run) or "findings" (check).
std::multiset<std::string> Rules(const json& report)
{
    std::multiset<std::string> rules;
    if (report.contains("devices"))
        for (const json& device : report["devices"])
            for (const json& finding : device["findings"])
                rules.insert(finding["rule"].get<std::string>());
    if (report.contains("findings"))
        for (const json& finding : report["findings"])
            rules.insert(finding["rule"].get<std::string>());
    return rules;
}

// Under a sanitizer a plug-in's cycles take many times their usual processor time, so the
// timing rule says nothing there: the cases that expect no other finding leave it out.
std::multiset<std::string> Untimed(std::multiset<std::string> rules, const char* keep = "")
{
    if (std::string(QUENDREL_SANITIZER).empty() || std::string(keep) == "io-operation-too-long")
        return rules;
    rules.erase("io-operation-too-long");
    return rules;
}

class RulesTest : public testing::Test
{
protected:
    json Run(const std::vector<std::string>& arguments, HostResult* result = nullptr)
    {
        std::vector<std::string> all = arguments;
        all.insert(all.end(), {"--json", "--state", (folder_ / "state").string()});
        const HostResult r = RunHalHost(all);
        if (result != nullptr)
            *result = r;
        json report = json::parse(r.Out, nullptr, false);
        EXPECT_FALSE(report.is_discarded()) << Describe(r);
        return report;
    }

    // Two seconds of virtual-time recording from the breaker's device.
    json RunBreaker(const std::string& mode, HostResult* result = nullptr, int seconds = 2)
    {
        return Run(
            {"run", Breaker(mode), "--clock", "virtual", "--seconds", std::to_string(seconds),
             "--record", "rule-breaker:" + mode + "=" + (folder_ / "r.wav").string()},
            result);
    }

    quendrel::test::TempFolder folder_;
};

struct StampCase
{
    const char* Mode;
    const char* Rule;
    unsigned Object = 2;    // what the findings name: the breaker's device
    std::size_t Count = 0;  // how many findings exactly; 0: any number
};

class RunFindsTheRule : public RulesTest, public testing::WithParamInterface<StampCase>
{
};

TEST_P(RunFindsTheRule, AndNoOther)
{
    HostResult r;
    const json report = RunBreaker(GetParam().Mode, &r);
    const std::multiset<std::string> rules = Rules(report);
    ASSERT_FALSE(rules.empty()) << report.dump(1) << Describe(r);
    for (const std::string& rule : Untimed(rules, GetParam().Rule))
        EXPECT_EQ(rule, GetParam().Rule) << report.dump(1);
    // Said in the text report too, with the call.
    EXPECT_NE(r.Err.find(std::string("finding ") + GetParam().Rule + ":"), std::string::npos)
        << r.Err;
}

INSTANTIATE_TEST_SUITE_P(Stamps,
                         RunFindsTheRule,
                         testing::Values(StampCase{"spacing", "stamp-spacing"},
                                         StampCase{"off-grid", "stamp-off-grid"},
                                         StampCase{"host-time", "stamp-host-time"},
                                         StampCase{"seed", "stamp-seed-without-jump"},
                                         StampCase{"rate", "stamp-rate"},
                                         StampCase{"io-fails", "io-operation-failed"},
                                         StampCase{"too-long", "io-operation-too-long"}),
                         [](const testing::TestParamInfo<StampCase>& info)
                         {
                             std::string name = info.param.Mode;
                             std::erase(name, '-');
                             return name;
                         });

class CheckFindsTheRule : public RulesTest, public testing::WithParamInterface<StampCase>
{
};

// `check` runs the whole script on each breaker: the one rule it breaks is found, with the
// object and the call, and the command fails.
TEST_P(CheckFindsTheRule, AndNoOther)
{
    HostResult r;
    const json report = Run({"check", Breaker(GetParam().Mode)}, &r);
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    const std::multiset<std::string> rules = Rules(report);
    ASSERT_FALSE(rules.empty()) << report.dump(1) << Describe(r);
    for (const std::string& rule : Untimed(rules, GetParam().Rule))
        EXPECT_EQ(rule, GetParam().Rule) << report.dump(1);
    EXPECT_EQ(report["finding_count"], rules.size());
    ASSERT_FALSE(Untimed(rules, GetParam().Rule).empty()) << report.dump(1);
    if (GetParam().Count != 0)
        EXPECT_EQ(rules.count(GetParam().Rule), GetParam().Count) << report.dump(1);
    for (const json& finding : report["findings"])
    {
        EXPECT_EQ(finding["object"], GetParam().Object) << finding.dump();
        EXPECT_FALSE(finding["call"].get<std::string>().empty()) << finding.dump();
        EXPECT_FALSE(finding["values"].get<std::string>().empty()) << finding.dump();
    }
}

std::string CaseName(const testing::TestParamInfo<StampCase>& info)
{
    std::string name = info.param.Mode;
    std::erase(name, '-');
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryRule,
                         CheckFindsTheRule,
                         testing::Values(StampCase{"spacing", "stamp-spacing"},
                                         StampCase{"off-grid", "stamp-off-grid"},
                                         StampCase{"host-time", "stamp-host-time"},
                                         StampCase{"seed", "stamp-seed-without-jump"},
                                         StampCase{"rate", "stamp-rate"},
                                         StampCase{"io-fails", "io-operation-failed"},
                                         StampCase{"too-long", "io-operation-too-long"},
                                         StampCase{"uid-type", "answer-type"},
                                         StampCase{"stream-list", "answer-value"},
                                         StampCase{"rate-range", "nominal-rate", 2, 1},
                                         StampCase{"answer-size", "answer-size"},
                                         StampCase{"will-do", "will-do-changed"},
                                         StampCase{"notice", "change-by-notification"},
                                         // Property calls: the device's answers.
                                         StampCase{"size-over", "data-size-over-buffer", 2, 1},
                                         StampCase{"past-buffer", "data-past-buffer", 2, 1},
                                         StampCase{"size-disagree", "data-size-mismatch", 2, 1},
                                         StampCase{"uidd", "uid-translation", 2, 1},
                                         StampCase{"owned-class", "owned-by-class", 2, 1},
                                         // Across objects: the second device (5), the input
                                         // stream (3), the plug-in (1).
                                         StampCase{"uid-twice", "uid-unique", 5, 1},
                                         StampCase{"owner", "owner-mismatch", 3, 1},
                                         StampCase{"direction", "stream-direction", 3, 1},
                                         StampCase{"physical-format", "physical-format-unavailable",
                                                   3, 1},
                                         StampCase{"ring-zero", "ring-zero", 2, 1},
                                         StampCase{"custom-type", "custom-property-type", 2, 1},
                                         StampCase{"stream-rate", "stream-rate", 3, 2},
                                         // The plug-in, the input stream, the device again
                                         // and an object that does not exist.
                                         StampCase{"device-list", "device-list", 1, 4},
                                         StampCase{"rate-nan", "nominal-rate", 2, 1},
                                         // Safety offset and latency, each scope.
                                         StampCase{"offsets", "offset-beyond-ring", 2, 4}),
                         CaseName);

TEST_F(RulesTest, CheckPassesTheWellBehavedBreakerAndOurBundle)
{
    const std::string companion = std::string(QUENDREL_EXAMPLES_DIR) + "/Quendrel Companion.app";
    const std::vector<std::vector<std::string>> commands = {
        {"check", Breaker("none")},
        {"check", Breaker("format-change")},
        {"check", QUENDREL_BUNDLE_DIR, "--register", companion},
    };
    for (const std::vector<std::string>& command : commands)
    {
        HostResult r;
        const json report = Run(command, &r);
        EXPECT_TRUE(Untimed(Rules(report)).empty()) << report.dump(1);
        if (Rules(report).empty())
            EXPECT_EQ(r.ExitCode, 0) << command[1] << "\n" << Describe(r);
        // Every pass ran IO on every device: two buffer sizes, then across a sleep.
        ASSERT_EQ(report["passes"].size(), 3u) << report.dump(1);
        EXPECT_EQ(report["passes"][1]["buffer_frames"], 256);
        EXPECT_TRUE(report["passes"][2].contains("sleep")) << report.dump(1);
        for (const json& pass : report["passes"])
            EXPECT_FALSE(pass["devices"].empty()) << report.dump(1);
    }
}

// The kit's examples keep every rule while the machine stays awake; across a sleep the kit's
// default zero time stamp counts periods (one a call) instead of following host time, so its
// stamps lag behind until they catch up: stamp-spacing, in the sleep pass only.
TEST_F(RulesTest, CheckFindsTheKitsExamplesCountingPeriodsAcrossASleep)
{
    const std::vector<std::string> bundles = {SINEWAVE_BUNDLE_DIR
#ifdef NETCAT_BUNDLE_DIR
                                              ,
                                              NETCAT_BUNDLE_DIR
#endif
    };
    for (const std::string& bundle : bundles)
    {
        HostResult r;
        const json report = Run({"check", bundle}, &r);
        EXPECT_EQ(r.ExitCode, 1) << bundle << "\n" << Describe(r);
        ASSERT_EQ(report["passes"].size(), 3u) << report.dump(1);
        if (std::string(QUENDREL_SANITIZER).empty())
        {
            EXPECT_EQ(report["passes"][0]["finding_count"], 0) << report.dump(1);
            EXPECT_EQ(report["passes"][1]["finding_count"], 0) << report.dump(1);
        }
        EXPECT_GT(report["passes"][2]["finding_count"].get<int>(), 0) << report.dump(1);
        for (const std::string& rule : Untimed(Rules(report)))
            EXPECT_EQ(rule, "stamp-spacing") << report.dump(1);
    }
}

TEST_F(RulesTest, TheWellBehavedBreakerIsFoundBreakingNothing)
{
    HostResult r;
    const json report = RunBreaker("none", &r);
    EXPECT_TRUE(Untimed(Rules(report)).empty()) << report.dump(1);
    ASSERT_EQ(report["devices"].size(), 1u) << report.dump(1);
    const json& clock = report["devices"][0]["clock"];
    EXPECT_EQ(clock["algorithm"], "iirf");
    EXPECT_EQ(clock["period"], 4096);
    EXPECT_LT(std::abs(clock["ppm"].get<double>()), 1.0) << clock.dump();
    EXPECT_EQ(clock["resync_count"], 0);
}

// A device 1% slow is followed, not corrected: the estimate says so, and each seed change or
// bad stamp is a resync with its cause.
TEST_F(RulesTest, TheClockModelShowsTheRateAndEveryResync)
{
    // Long enough for the IIR filter (weight 1/8 a stamp) to settle.
    const json slow = RunBreaker("rate", nullptr, 8);
    ASSERT_EQ(slow["devices"].size(), 1u) << slow.dump(1);
    const double ppm = slow["devices"][0]["clock"]["ppm"].get<double>();
    EXPECT_NEAR(ppm, (1.0 / 1.01 - 1.0) * 1e6, 20.0) << slow.dump(1);

    const json seed = RunBreaker("seed");
    ASSERT_EQ(seed["devices"].size(), 1u) << seed.dump(1);
    const json& resyncs = seed["devices"][0]["clock"]["resyncs"];
    ASSERT_EQ(resyncs.size(), 1u) << seed.dump(1);
    EXPECT_EQ(resyncs[0]["cause"], "seed-change");
    EXPECT_GT(resyncs[0]["frame"].get<long long>(), 0);
}

TEST_F(RulesTest, RunFindsNothingOnTheKitsSinewaveExample)
{
    HostResult r;
    const json report =
        Run({"run", SINEWAVE_BUNDLE_DIR, "--clock", "virtual", "--seconds", "3", "--record",
             "Sinewave Device (libASPL)=" + (folder_ / "s.wav").string()},
            &r);
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_TRUE(Untimed(Rules(report)).empty()) << report.dump(1);
}

TEST_F(RulesTest, RunFindsNothingOnOurBundle)
{
    HostResult r;
    const std::string companion = std::string(QUENDREL_EXAMPLES_DIR) + "/Quendrel Companion.app";
    const json report =
        Run({"run", QUENDREL_BUNDLE_DIR, "--clock", "virtual", "--seconds", "3", "--register",
             companion, "--record",
             "com.tallowmere.mic.driver.microphone=" + (folder_ / "m.wav").string(), "--record",
             "com.tallowmere.mic.driver.speaker.tap=" + (folder_ / "t.wav").string()},
            &r);
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_EQ(report["devices"].size(), 2u) << report.dump(1);
    EXPECT_TRUE(Untimed(Rules(report)).empty()) << report.dump(1);
}

}  // namespace

namespace
{

// A device that changes its input format from 16-bit integer to 32-bit float on request while
// IO runs: the host stops IO on it, has the change performed, reads the format (and the rest)
// again and starts IO again; the recording holds the device's half-scale signal throughout,
// decoded in whichever format the device had. Aborted, the change never happens.
TEST_F(RulesTest, AConfigurationChangeIsPerformedWithIoStoppedAndEverythingReadAgain)
{
    for (const std::string policy : {"perform", "abort"})
    {
        HostResult r;
        const auto file = folder_ / ("change-" + policy + ".wav");
        const json report = Run(
            {"run", Breaker("format-change"), "--clock", "virtual", "--seconds", "1",
             "--configuration", policy, "--record", "rule-breaker:format-change=" + file.string()},
            &r);
        ASSERT_EQ(r.ExitCode, 0) << Describe(r);
        ASSERT_EQ(report["devices"].size(), 1u) << report.dump(1);
        const json& device = report["devices"][0];
        // Performed with IO running, the device would fail every ReadInput after it.
        std::multiset<std::string> rules;
        for (const json& finding : device["findings"])
            rules.insert(finding["rule"].get<std::string>());
        EXPECT_TRUE(Untimed(rules).empty()) << device.dump(1);
        const bool perform = policy == "perform";
        EXPECT_EQ(device["configuration_changes"], perform ? 1 : 0) << report.dump(1);
        EXPECT_EQ(report["configuration_requests"]["performed"], perform ? 1 : 0);
        EXPECT_EQ(report["configuration_requests"]["aborted"], perform ? 0 : 1);
        if (perform)
        {
            ASSERT_EQ(device["clock"]["resyncs"].size(), 1u) << device.dump(1);
            EXPECT_EQ(device["clock"]["resyncs"][0]["cause"], "configuration-change");
        }
        const halhost::StereoAudio back = halhost::ReadAudioFile(file, 48000);
        ASSERT_EQ(back.Frames(), 48000u);
        std::size_t wrong = 0;
        // The first cycle's input precedes the first ReadInput's data by one buffer.
        for (std::size_t i = 2 * 512; i < back.Samples.size(); ++i)
            wrong += back.Samples[i] != 0.5f;
        EXPECT_EQ(wrong, 0u) << policy;
    }
}

}  // namespace
