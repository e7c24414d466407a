// How a run ends, from its report alone: the first file error over everything but a signal, a
// signal over a withdrawal, a withdrawal over lost audio, lost audio only under --fail-on-gaps.
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/RunReport.hpp"

namespace halhost
{
namespace
{

// Builds run reports by hand and checks what is derived from them: the failure RunFailure returns,
// with its code and message, and the JSON that RunJson produces. WithGaps and Withdrawn take a
// report by value and return it with one more entry, so they can be nested and leave the caller's
// report as it was.
RunReport WithGaps(RunReport report)
{
    PlayedReport played;
    played.Gaps.Add(10, 20);
    report.Played.push_back(played);
    return report;
}

// A withdrawal belongs to a recorded entry, not to the run: a set WithdrawnAt is enough, and the
// same 480 must come back as withdrawn_at in the JSON.
RunReport Withdrawn(RunReport report)
{
    RecordedReport recorded;
    recorded.WithdrawnAt = 480;
    report.Recorded.push_back(recorded);
    return report;
}

TEST(RunReportTest, TheExitCodeComesFromTheReport)
{
    RunReport clean;
    RunReport failed;
    failed.Errors = {"audio file a.wav: first", "audio file b.wav: second"};
    // Copied after Errors is filled, so this report holds both causes and the signal has something
    // to outrank.
    RunReport interrupted = failed;
    interrupted.Signal = SIGINT;
    RunReport strict = WithGaps(clean);
    strict.FailOnGaps = true;
    struct Row
    {
        const char* what;
        RunReport report;
        std::optional<int> code;  // none: the run succeeded
        std::string says;
    };
    // Gaps and a withdrawal share code 1, so only the text in `says` tells those two rows apart.
    const std::vector<Row> rows = {
        {"clean", clean, std::nullopt, ""},
        {"gaps allowed", WithGaps(clean), std::nullopt, ""},
        {"gaps refused", strict, 1, "audio was lost"},
        {"withdrawn", Withdrawn(strict), 1, "withdrew a device"},
        {"file errors", Withdrawn(failed), 6, "audio file a.wav: first"},
        {"interrupted", Withdrawn(interrupted), 128 + SIGINT, "interrupted by SIGINT"},
    };
    for (const Row& row : rows)
    {
        const std::optional<HostError> failure = RunFailure(row.report);
        // Asserted, not expected: below, both optionals are dereferenced.
        ASSERT_EQ(failure.has_value(), row.code.has_value()) << row.what;
        if (!failure)
            continue;
        EXPECT_EQ(static_cast<int>(failure->Code()), *row.code) << row.what;
        EXPECT_NE(std::string(failure->what()).find(row.says), std::string::npos)
            << row.what << ": " << failure->what();
    }
}

TEST(RunReportTest, TheJsonSaysWhatHappened)
{
    RunReport report = Withdrawn(WithGaps(RunReport{}));
    report.Recorded.back().Error = "audio file b.wav: not written";
    report.Signal = SIGTERM;
    const nlohmann::json json = RunJson(report);
    EXPECT_EQ(json["gaps"], true);
    EXPECT_EQ(json["interrupted"], "SIGTERM");
    // The end is exclusive: begin 10, end 20 gives 20 - 10 = 10 frames.
    EXPECT_EQ(json["played"][0]["gap_frames"], 10);
    EXPECT_EQ(json["played"][0]["gaps"], nlohmann::json::parse(R"([{"begin":10,"end":20}])"));
    EXPECT_EQ(json["recorded"][0]["written"], false);
    EXPECT_EQ(json["recorded"][0]["error"], "audio file b.wav: not written");
    EXPECT_EQ(json["recorded"][0]["withdrawn_at"], 480);
    EXPECT_TRUE(json["devices"].is_array());
    EXPECT_FALSE(json.contains("sandbox"));
}

}  // namespace
}  // namespace halhost
