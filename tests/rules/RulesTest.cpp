// The audio server's rules as hal-host checks them: each RuleBreaker mode breaks one rule and is
// found breaking that one (with its severity) and no other (kBreakerCases, one row a mode); the
// modes that break nothing, our bundle and the kit's examples get no error; the catalogue is
// the one source of the rules list and docs/rules.md.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>

#include "audio/AudioFile.hpp"
#include "product/ProductTable.hpp"
#include "rules/RuleCatalogue.hpp"
#include "support/HostProcess.hpp"
#include "support/ReportRules.hpp"
#include "support/TempFolder.hpp"
#include "support/TestBundles.hpp"

namespace
{

using halhost::test::Describe;
using halhost::test::HostResult;
using halhost::test::ReportRules;
using halhost::test::RunHalHost;
using nlohmann::json;

std::string Breaker(const std::string& mode)
{
    return std::string(RULE_BREAKER_DIR) + "/RuleBreaker-" + mode + ".driver";
}

// Under a sanitizer a plug-in's cycles take many times their usual processor time, so the
// timing rule says nothing there: the cases that expect no other finding leave it out.
// The errors among them: warnings (the kit's IO lock on every kit device, say) break no
// documented obligation.
std::multiset<std::string> Errors(std::multiset<std::string> rules)
{
    for (auto rule = rules.begin(); rule != rules.end();)
    {
        const halhost::RuleInfo* info = halhost::RuleNamed(*rule);
        if (info != nullptr && info->Level == halhost::Severity::Warning)
            rule = rules.erase(rule);
        else
            ++rule;
    }
    return rules;
}

// Allocations and locks are counted by hal-host's own allocation and lock functions, which a
// sanitizer's runtime replaces: there those rules see nothing, and blocking is not judged
// (a wait for the kit's lock cannot be told apart).
bool CountedUnderThisBuild(const std::string& rule)
{
    return std::string(QUENDREL_SANITIZER).empty() ||
           (rule != "io-allocates" && rule != "io-locks" && rule != "io-blocks" &&
            rule != "io-kit-lock");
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

// One case a breaker mode: what `check` finds on it, rule by rule with the severity, and
// nothing else. A case whose every expected finding is a warning passes check (exit 0); one
// with an error fails it (exit 1). `Run`: `run` finds the same on two seconds of recording.
struct Expect
{
    const char* Rule;
    const char* Severity;
};

struct BreakerCase
{
    const char* Mode;
    std::vector<Expect> Finds;
    bool Run = false;
    bool Io = true;  // its device can do IO: every pass runs
};

void PrintTo(const BreakerCase& c, std::ostream* out)
{
    *out << c.Mode;
}

const BreakerCase kBreakerCases[] = {
    {"none", {}},
    {"format-change", {}},
    {"sample-pattern", {{"stamp-stale", "warning"}}},
    {"unstable", {}},
    {"spacing", {{"stamp-spacing", "error"}}, true},
    {"off-grid", {{"stamp-off-grid", "warning"}}, true},
    {"host-time", {{"stamp-host-time", "error"}}, true},
    {"host-clock", {{"stamp-host-clock", "error"}}, true},
    {"seed", {{"stamp-seed-without-jump", "error"}}, true},
    {"rate", {{"stamp-rate", "warning"}}, true},
    {"io-fails", {{"io-operation-failed", "error"}}, true},
    {"start-refused", {{"start-refused", "error"}}},
    {"add-refused", {{"call-failed", "error"}}},
    {"perform-fails", {{"call-failed", "error"}}},
    {"no-streams", {{"io-not-checked", "warning"}}},
    {"uid-type", {{"answer-type", "error"}}},
    {"stream-list", {{"answer-value", "error"}, {"io-not-checked", "warning"}}, false, false},
    {"rate-range", {{"nominal-rate", "error"}}},
    {"answer-size", {{"answer-size", "error"}}},
    {"will-do", {{"will-do-changed", "error"}}},
    {"notice", {{"change-by-notification", "error"}}},
    {"notice-redundant", {{"change-notice-redundant", "warning"}}},
    // Property calls, consistency across objects, device and number sanity.
    {"size-over", {{"data-size-over-buffer", "error"}}},
    {"past-buffer", {{"data-past-buffer", "error"}}},
    {"size-disagree", {{"data-size-mismatch", "error"}}},
    {"uidd", {{"uid-translation", "error"}}},
    {"owned-class", {{"owned-by-class", "error"}}},
    {"uid-twice", {{"uid-unique", "error"}}},
    {"owner", {{"owner-mismatch", "error"}}},
    {"direction", {{"stream-direction", "error"}}},
    {"physical-format", {{"physical-format-unavailable", "error"}}},
    {"ring-zero", {{"ring-zero", "error"}, {"io-not-checked", "warning"}}, false, false},
    {"custom-type", {{"custom-property-type", "error"}}},
    {"stream-rate", {{"stream-rate", "warning"}}},
    {"device-list", {{"device-list", "error"}}},
    {"rate-zero", {{"nominal-rate", "error"}}},
    {"offsets", {{"offset-beyond-ring", "warning"}}},
    {"rate-change", {}},
    {"change-on-start", {{"configuration-changed-unasked", "error"}}},
    {"change-on-join", {{"configuration-changed-unasked", "error"}}},
    {"change-in-io", {{"configuration-changed-unasked", "error"}}},
    {"change-before-perform", {{"configuration-changed-unasked", "error"}}},
    {"change-after-abort", {{"configuration-changed-unasked", "error"}}},
    {"set-ignored", {{"set-not-applied", "warning"}}},
    {"set-refused", {{"set-refused", "warning"}}},
    // What a device must do in its IO, start counting, and the IO thread's real-time conduct
    // (a plain run counts allocations and host calls too: a test a call, no system call).
    {"no-read-input", {{"io-operation-required", "error"}}},
    {"not-in-place", {{"io-operation-not-in-place", "error"}}},
    {"stop-freezes", {{"stamp-frozen-after-stop", "error"}}},
    {"sleeps", {{"io-blocks", "error"}}},
    {"allocates", {{"io-allocates", "error"}}, true},
    {"locks", {{"io-locks", "error"}}},
    {"notifies", {{"io-host-call", "error"}}, true},
};

std::string CaseName(const testing::TestParamInfo<BreakerCase>& info)
{
    std::string name = info.param.Mode;
    std::erase(name, '-');
    return name;
}

// "rule/severity" of each expected finding (those this build can see), and of each found but
// the kit's IO lock, a warning on every driver built on the kit (tested on its own).
std::set<std::string> Expected(const BreakerCase& c)
{
    std::set<std::string> out;
    for (const Expect& e : c.Finds)
        if (CountedUnderThisBuild(e.Rule))
            out.insert(std::string(e.Rule) + "/" + e.Severity);
    return out;
}

std::set<std::string> Found(const json& findings)
{
    std::set<std::string> out;
    for (const json& finding : findings)
        if (finding["rule"] != "io-kit-lock")
            out.insert(finding["rule"].get<std::string>() + "/" +
                       finding["severity"].get<std::string>());
    return out;
}

class CheckFindsTheRule : public RulesTest, public testing::WithParamInterface<BreakerCase>
{
};

// `check` runs the whole script on each breaker: the rules it breaks are found, with the
// object, the call and the pass, with their severities, and nothing else; errors fail it.
TEST_P(CheckFindsTheRule, AndNoOther)
{
    const BreakerCase& c = GetParam();
    HostResult r;
    const json report = Run({"check", Breaker(c.Mode)}, &r);
    ASSERT_TRUE(report.contains("findings")) << Describe(r);
    const std::set<std::string> found = Found(report["findings"]);
    EXPECT_EQ(found, Expected(c)) << report.dump(1);
    // Errors fail it, warnings do not.
    bool anyError = false;
    for (const json& finding : report["findings"])
        anyError = anyError || finding["severity"] == "error";
    EXPECT_EQ(r.ExitCode, anyError ? 1 : 0) << Describe(r);
    EXPECT_EQ(report["exit_code"], r.ExitCode);
    // Every pass ran IO, whatever was found (a refused call is a finding, not an end); none
    // where no device can do IO.
    EXPECT_EQ(report["passes"].size(), c.Io ? 3u : 0u) << report.dump(1);
    std::uint64_t counted = 0;
    for (const json& finding : report["findings"])
    {
        // The breaker's objects: the plug-in (1, for its own lists), the devices and streams.
        EXPECT_GE(finding["object"].get<int>(), 1) << finding.dump();
        EXPECT_FALSE(finding["call"].get<std::string>().empty()) << finding.dump();
        EXPECT_FALSE(finding["values"].get<std::string>().empty()) << finding.dump();
        EXPECT_FALSE(finding["pass"].get<std::string>().empty()) << finding.dump();
        counted += finding["count"].get<std::uint64_t>();
    }
    EXPECT_EQ(report["finding_count"], counted);
}

INSTANTIATE_TEST_SUITE_P(EveryMode, CheckFindsTheRule, testing::ValuesIn(kBreakerCases), CaseName);

// Where one mode breaks a rule in several places, each is its own finding naming the object and
// what is wrong there: one finding a text of `Says`, found in its call and values.
struct PlacesCase
{
    const char* Mode;
    const char* Rule;
    std::vector<std::pair<int, std::string>> Says;  // the object, and what its finding says
};

void PrintTo(const PlacesCase& c, std::ostream* out)
{
    *out << c.Mode;
}

const PlacesCase kPlacesCases[] = {
    {"device-list",
     "device-list",
     {{1, "entry 1 is 1: it is the plug-in object itself"},
      {1, "entry 2 is 3: it is a stream"},
      {1, "entry 3 is 2: the list names this device already"},
      {1, "entry 4 is 9999: no object answers to it"}}},
    {"offsets",
     "offset-beyond-ring",
     {{2, "'saft' 'inpt' 0: 8192 frames; the ring ('ring') holds 4096"},
      {2, "'ltnc' 'inpt' 0: 8192 frames"},
      {2, "'saft' 'outp' 0: 8192 frames"},
      {2, "'ltnc' 'outp' 0: 8192 frames"}}},
    {"stream-rate",
     "stream-rate",
     {{3, "'pft ' 'glob' 0: rate 44100 Hz; device 2's nominal rate ('nsrt') is 48000 Hz"},
      {3, "'sfmt' 'glob' 0: rate 44100 Hz"}}},
    {"uid-twice", "uid-unique", {{5, "\"rule-breaker:uid-twice\", the UID of device 2 too"}}},
    {"uidd",
     "uid-translation",
     {{2, "(qualified): given \"rule-breaker:uidd\" it answered 0; expected device 2"}}},
    {"owned-class",
     "owned-by-class",
     {{2, "given class 'astr' it answered none; missing 3 4, owned and of that class"}}},
    {"size-disagree",
     "data-size-mismatch",
     {{2,
       "'lnam' 'glob' 0: GetPropertyDataSize answered 16 bytes (and again after); given "
       "inDataSize 16 the data call answered outDataSize 8"}}},
    {"custom-type",
     "custom-property-type",
     {{2, "'qbrk' 'glob' 0: answered a CFNumber; 'cust' declares 'qbrk' of type 'cfst'"},
      {2, "'qurl' 'glob' 0: answered a CFURL; 'cust' declares 'qurl' of type 'plst'"}}},
    {"past-buffer",
     "data-past-buffer",
     {{2, "given inDataSize 16 it changed 16 of the 256 bytes"}}},
};

class CheckNamesEachPlace : public RulesTest, public testing::WithParamInterface<PlacesCase>
{
};

TEST_P(CheckNamesEachPlace, OneFindingEach)
{
    const PlacesCase& c = GetParam();
    const json report = Run({"check", Breaker(c.Mode)});
    std::vector<json> found;
    for (const json& finding : report["findings"])
        if (finding["rule"] == c.Rule)
            found.push_back(finding);
    ASSERT_EQ(found.size(), c.Says.size()) << report.dump(1);
    for (const auto& place : c.Says)
    {
        const int object = place.first;
        const std::string& says = place.second;
        const auto matches = [&](const json& finding)
        {
            const std::string text =
                finding["call"].get<std::string>() + ": " + finding["values"].get<std::string>();
            return finding["object"] == object && text.find(says) != std::string::npos;
        };
        EXPECT_EQ(std::count_if(found.begin(), found.end(), matches), 1)
            << object << " " << says << "\n"
            << report.dump(1);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes,
                         CheckNamesEachPlace,
                         testing::ValuesIn(kPlacesCases),
                         [](const testing::TestParamInfo<PlacesCase>& info)
                         {
                             std::string name = info.param.Mode;
                             std::erase(name, '-');
                             return name;
                         });

std::vector<BreakerCase> RunCases()
{
    std::vector<BreakerCase> cases;
    for (const BreakerCase& c : kBreakerCases)
        if (c.Run)
            cases.push_back(c);
    return cases;
}

class RunFindsTheRule : public RulesTest, public testing::WithParamInterface<BreakerCase>
{
};

TEST_P(RunFindsTheRule, AndNoOther)
{
    const BreakerCase& c = GetParam();
    HostResult r;
    const json report = RunBreaker(c.Mode, &r);
    json findings = json::array();
    for (const json& device : report["devices"])
        for (const json& finding : device["findings"])
            findings.push_back(finding);
    EXPECT_EQ(Found(findings), Expected(c)) << report.dump(1);
    if (Expected(c).empty())
        return;  // a rule this build cannot see
    // Said in the text report too: severity, rule, the object and the call.
    const std::string line = std::string("finding ") + c.Finds.front().Severity + " " +
                             c.Finds.front().Rule + ": device \"Rule Breaker (" + c.Mode + ")\"";
    EXPECT_NE(r.Err.find(line), std::string::npos) << r.Err;
}

INSTANTIATE_TEST_SUITE_P(Stamps, RunFindsTheRule, testing::ValuesIn(RunCases()), CaseName);

// The text report: each finding line starts with the severity and the rule and names the
// object, the call and the pass; alike findings are one line with their count; statuses are
// four-character codes with their names.
TEST_F(RulesTest, CheckPrintsEachFindingWithItsSeverityObjectCallAndPass)
{
    const HostResult notice =
        RunHalHost({"check", Breaker("notice"), "--state", (folder_ / "state").string()});
    EXPECT_EQ(notice.ExitCode, 1) << Describe(notice);
    EXPECT_NE(notice.Out.find("\nerror change-by-notification: device \"Rule Breaker (notice)\" "
                              "(2), PropertiesChanged, notifications: announced 'nsrt'"),
              std::string::npos)
        << notice.Out;
    // Announced at each StartIO of three passes, two clients each: one line, counted.
    EXPECT_NE(notice.Out.find(" x 6\n"), std::string::npos) << notice.Out;
    // And the kit's IO lock, a warning a pass.
    const std::string tally = CountedUnderThisBuild("io-kit-lock") ? "\n6 errors, 3 warnings\n"
                                                                   : "\n6 errors, 0 warnings\n";
    EXPECT_NE(notice.Out.find(tally), std::string::npos) << notice.Out;

    const HostResult refused =
        RunHalHost({"check", Breaker("start-refused"), "--state", (folder_ / "state").string()});
    EXPECT_NE(refused.Out.find("\nerror start-refused: device \"Rule Breaker (start-refused)\" "
                               "(2), StartIO, pass 1: "),
              std::string::npos)
        << refused.Out;
    EXPECT_NE(refused.Out.find("client 2 refused with kAudioHardwareNotRunningError ('stop') "
                               "while 1 other client(s) had IO started"),
              std::string::npos)
        << refused.Out;
}

// A client the plug-in refuses: `run` names the call and the client and fails, after the other
// client's recording is complete.
TEST_F(RulesTest, RunFailsWhenThePlugInRefusesAClient)
{
    HostResult r;
    const std::string device = "rule-breaker:start-refused=";
    const json report = Run(
        {"run", Breaker("start-refused"), "--clock", "virtual", "--seconds", "1", "--record",
         device + (folder_ / "a.wav").string(), "--record", device + (folder_ / "b.wav").string()},
        &r);
    EXPECT_EQ(r.ExitCode, 1) << Describe(r);
    EXPECT_NE(r.Err.find("finding error start-refused: device \"Rule Breaker (start-refused)\" "
                         "(2), StartIO: cycle 0: client 2 refused with "
                         "kAudioHardwareNotRunningError"),
              std::string::npos)
        << r.Err;
    EXPECT_EQ(halhost::ReadAudioFile(folder_ / "a.wav", 48000).Frames(), 48000u);
}

// A configuration value changed outside Perform is named with the call after which it was seen,
// the pass and both values, whichever moment it falls in.
TEST_F(RulesTest, CheckNamesTheMomentAConfigurationValueChanged)
{
    struct Case
    {
        const char* Mode;
        const char* Call;
        const char* Pass;
        const char* Says;
    };
    const Case cases[] = {
        {"change-on-start", "StartIO", "pass 1",
         "'ltnc' (input) of device 2 changed from 0 to 64, seen after StartIO of client 1 at "
         "frame 0"},
        {"change-on-join", "AddDeviceClient", "pass 1",
         "'saft' (output) of device 2 changed from 0 to 32, seen after AddDeviceClient of client "
         "2"},
        {"change-in-io", "StopIO", "pass 1", "'clok' of device 2 changed from 'iirf' to 'raww'"},
        {"change-before-perform", "RequestDeviceConfigurationChange", "host changes",
         "'nsrt' of device 2 changed from 48000 to 44100, seen when the host took up the "
         "device's configuration-change request, before PerformDeviceConfigurationChange"},
        {"change-after-abort", "AbortDeviceConfigurationChange", "host changes",
         "'nsrt' of device 2 changed from 48000 to 44100, seen after the host aborted"},
    };
    for (const Case& c : cases)
    {
        HostResult r;
        const json report = Run({"check", Breaker(c.Mode)}, &r);
        bool named = false;
        for (const json& finding : report["findings"])
            named =
                named || (finding["call"] == c.Call && finding["pass"] == c.Pass &&
                          finding["values"].get<std::string>().find(c.Says) != std::string::npos);
        EXPECT_TRUE(named) << c.Mode << "\n" << report["findings"].dump(1);
    }
}

// check sets each other listed rate and format itself, first aborting what the device asks for
// (nothing may change), then performing it, then sets it back; a device that changes through
// its request and Perform is found breaking nothing, and every step is reported.
TEST_F(RulesTest, CheckAsksForEachOtherRateAndFormatAndBack)
{
    struct Step
    {
        const char* Property;
        bool Back;
        bool HostAborts;
        int Requests;
        int Performed;
        bool Matches;
    };
    struct Case
    {
        const char* Mode;
        std::vector<Step> Steps;
    };
    const Case cases[] = {
        {"rate-change",
         {{"nsrt", false, true, 1, 0, false},
          {"nsrt", false, false, 1, 1, true},
          {"nsrt", true, false, 1, 1, true}}},
        // Its input stream is at 32-bit float from the first pass's change on.
        {"format-change",
         {{"pft ", false, true, 1, 0, false},
          {"pft ", false, false, 1, 1, true},
          {"pft ", true, false, 1, 1, true}}},
        // One rate and one format: nothing else to ask for.
        {"none", {}},
    };
    for (const Case& c : cases)
    {
        HostResult r;
        const json report = Run({"check", Breaker(c.Mode)}, &r);
        EXPECT_TRUE(Found(report["findings"]).empty()) << c.Mode << "\n" << report.dump(1);
        const json& trials = report["host_changes"];
        ASSERT_EQ(trials.size(), c.Steps.size()) << c.Mode << "\n" << report.dump(1);
        for (std::size_t i = 0; i < c.Steps.size(); ++i)
        {
            const Step& step = c.Steps[i];
            const json& trial = trials[i];
            EXPECT_EQ(trial["property"], step.Property) << trial.dump();
            EXPECT_EQ(trial["back"], step.Back) << trial.dump();
            EXPECT_EQ(trial["host_aborts"], step.HostAborts) << trial.dump();
            EXPECT_EQ(trial["status"], "0") << trial.dump();
            EXPECT_EQ(trial["requests"], step.Requests) << trial.dump();
            EXPECT_EQ(trial["performed"], step.Performed) << trial.dump();
            EXPECT_EQ(trial["matches"], step.Matches) << trial.dump();
        }
    }
}

// Warnings pass check unless --strict.
TEST_F(RulesTest, StrictFailsOnWarnings)
{
    for (const bool strict : {false, true})
    {
        std::vector<std::string> command = {"check", Breaker("sample-pattern")};
        if (strict)
            command.push_back("--strict");
        HostResult r;
        const json report = Run(command, &r);
        EXPECT_EQ(r.ExitCode, strict ? 1 : 0) << Describe(r);
        // The stale stamps, and the kit's IO lock once a pass.
        EXPECT_EQ(report["warnings"], CountedUnderThisBuild("io-kit-lock") ? 4 : 1)
            << report.dump(1);
        EXPECT_EQ(report["errors"], 0) << report.dump(1);
        EXPECT_EQ(report["strict"], strict);
    }
}

// The witnesses: our bundle with the example companion registered, the kit's examples and the
// plain-C driver get no error. Every pass ran IO on every device (two buffer sizes, then across
// a sleep); the kit's and the plain-C driver's stamps advance one period a call, so after the
// sleep they are stale: a warning, pass 3 only.
TEST_F(RulesTest, CheckPassesOurBundleAndTheKitsExamples)
{
    const std::string companion = halhost::test::CompanionApp();
    struct Witness
    {
        std::vector<std::string> Command;
        std::set<std::string> Warnings;  // in pass 3 only
    };
    std::vector<Witness> witnesses = {
        {{"check", halhost::test::QuendrelBundle(), "--register", companion}, {}},
        {{"check", halhost::test::SinewaveBundle()}, {"stamp-stale/warning"}},
        {{"check", PLAIN_C_BUNDLE_DIR}, {"stamp-stale/warning"}},
    };
#ifdef NETCAT_BUNDLE_DIR
    witnesses.push_back({{"check", NETCAT_BUNDLE_DIR}, {"stamp-stale/warning"}});
#endif
    for (const Witness& witness : witnesses)
    {
        HostResult r;
        const json report = Run(witness.Command, &r);
        EXPECT_EQ(Found(report["findings"]), witness.Warnings) << report.dump(1);
        EXPECT_EQ(r.ExitCode, 0) << witness.Command[1] << "\n" << Describe(r);
        for (const json& finding : report["findings"])
            if (finding["rule"] != "io-kit-lock")
                EXPECT_EQ(finding["pass"], "pass 3") << finding.dump();
        ASSERT_EQ(report["passes"].size(), 3u) << report.dump(1);
        EXPECT_EQ(report["passes"][1]["buffer_frames"], 256);
        EXPECT_TRUE(report["passes"][2].contains("sleep")) << report.dump(1);
        for (const json& pass : report["passes"])
        {
            EXPECT_EQ(pass["devices"].size(), report["device_count"]) << report.dump(1);
            for (const json& device : pass["devices"])
                EXPECT_FALSE(device.value("name", "").empty()) << "a name beside the id";
        }
    }
}

// With no device published there is nothing to check: a code of its own, never a pass; our
// plug-in publishes only once a companion is registered, and the report says how.
TEST_F(RulesTest, CheckWithNoDeviceSaysNothingWasChecked)
{
    HostResult r;
    const json report = Run({"check", halhost::test::QuendrelBundle(), "--wait", "0.2"}, &r);
    EXPECT_EQ(r.ExitCode, 11) << Describe(r);
    EXPECT_EQ(report["device_count"], 0) << report.dump(1);
    ASSERT_TRUE(report.contains("nothing_checked")) << report.dump(1);
    EXPECT_NE(report["nothing_checked"].get<std::string>().find("--register"), std::string::npos)
        << report.dump(1);
    EXPECT_TRUE(report["passes"].empty()) << report.dump(1);
    const HostResult text = RunHalHost({"check", halhost::test::QuendrelBundle(), "--wait", "0.2",
                                        "--state", (folder_ / "state").string()});
    EXPECT_EQ(text.ExitCode, 11);
    EXPECT_NE(text.Out.find("nothing checked: no device was published within --wait (0.2 s)"),
              std::string::npos)
        << text.Out;
}

// A device whose format hal-host cannot run: check cannot go on, says where and why, and still
// prints one whole report, with its own exit code.
TEST_F(RulesTest, CheckThatCannotGoOnSaysWhereWithItsOwnCode)
{
    HostResult r;
    const json report = Run({"check", Breaker("format-24")}, &r);
    EXPECT_EQ(r.ExitCode, 12) << Describe(r);
    EXPECT_EQ(report["exit_code"], 12);
    ASSERT_TRUE(report.contains("stopped")) << report.dump(1);
    EXPECT_EQ(report["stopped"].get<std::string>().rfind("pass 1: device \"Rule Breaker", 0), 0u)
        << report.dump(1);
    EXPECT_NE(report["stopped"].get<std::string>().find("24-bit"), std::string::npos);
    EXPECT_TRUE(report["findings"].is_array()) << report.dump(1);
}

// The catalogue is the one source: --rules lists every rule once with its severity and
// source, and docs/rules.md is exactly what --rules --markdown prints.
TEST_F(RulesTest, TheRulesListAndDocsRulesMdComeFromTheCatalogue)
{
    const HostResult list = RunHalHost({"check", "--rules"});
    ASSERT_EQ(list.ExitCode, 0) << Describe(list);
    for (const char* line : {"error stamp-spacing: ", "warning stamp-stale: ",
                             "warning stamp-rate: ", "error call-failed: "})
        EXPECT_NE(("\n" + list.Out).find(std::string("\n") + line), std::string::npos) << line;
    EXPECT_NE(list.Out.find("(source: this host's judgement"), std::string::npos) << list.Out;

    const HostResult markdown = RunHalHost({"check", "--rules", "--markdown"});
    ASSERT_EQ(markdown.ExitCode, 0) << Describe(markdown);
    std::ifstream file(std::string(QUENDREL_SOURCE_DIR) + "/docs/rules.md");
    ASSERT_TRUE(file) << "docs/rules.md";
    const std::string docs((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    EXPECT_EQ(docs, markdown.Out)
        << "docs/rules.md differs from the catalogue: regenerate it with `hal-host check --rules "
           "--markdown > docs/rules.md`";

    const HostResult help = RunHalHost({"check", "--help"});
    EXPECT_NE(help.Out.find("--rules"), std::string::npos) << help.Out;
    EXPECT_EQ(RunHalHost({"check", "--rules", Breaker("none")}).ExitCode, 2);
    EXPECT_EQ(RunHalHost({"check"}).ExitCode, 2);
}

// The kit's own locks on the IO thread: a warning once a device and pass, with its count a
// cycle, and the check passes.
TEST_F(RulesTest, TheKitsIoLockIsAWarningWithItsCountACycle)
{
    if (!CountedUnderThisBuild("io-kit-lock"))
        GTEST_SKIP() << "locks are not counted under a sanitizer";
    HostResult r;
    const json report = Run({"check", Breaker("none")}, &r);
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    for (const json& finding : report["findings"])
    {
        EXPECT_EQ(finding["rule"], "io-kit-lock") << finding.dump();
        EXPECT_EQ(finding["severity"], "warning") << finding.dump();
        EXPECT_NE(
            finding["values"].get<std::string>().find("a cycle of the kit's per-device IO lock"),
            std::string::npos)
            << finding.dump();
    }
    EXPECT_EQ(report["findings"].size(), report["passes"].size()) << report.dump(1);
}

TEST_F(RulesTest, TheWellBehavedBreakerIsFoundBreakingNothing)
{
    HostResult r;
    const json report = RunBreaker("none", &r);
    EXPECT_TRUE(Errors(ReportRules(report)).empty()) << report.dump(1);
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
        Run({"run", halhost::test::SinewaveBundle(), "--clock", "virtual", "--seconds", "3",
             "--record", "Sinewave Device (libASPL)=" + (folder_ / "s.wav").string()},
            &r);
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_TRUE(Errors(ReportRules(report)).empty()) << report.dump(1);
}

TEST_F(RulesTest, RunFindsNothingOnOurBundle)
{
    HostResult r;
    const std::string companion = halhost::test::CompanionApp();
    const json report =
        Run({"run", halhost::test::QuendrelBundle(), "--clock", "virtual", "--seconds", "3",
             "--register", companion, "--record",
             std::string(quendrel::product::kMicrophone.UID) + "=" + (folder_ / "m.wav").string(),
             "--record",
             std::string(quendrel::product::kSpeakerTap.UID) + "=" + (folder_ / "t.wav").string()},
            &r);
    EXPECT_EQ(r.ExitCode, 0) << Describe(r);
    EXPECT_EQ(report["devices"].size(), 2u) << report.dump(1);
    EXPECT_TRUE(Errors(ReportRules(report)).empty()) << report.dump(1);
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
        EXPECT_TRUE(Errors(rules).empty()) << device.dump(1);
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
