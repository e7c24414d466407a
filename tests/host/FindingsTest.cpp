// Findings alike are one with a count: on the IO thread (FindingLog, in place, the first kMax
// unlike ones kept and the rest counted) and after it (Collapse, by rule, object, call, pass
// and values).
#include <gtest/gtest.h>

#include "rules/Findings.hpp"

namespace
{

using halhost::Finding;
using halhost::FindingLog;
using halhost::IoFinding;
using halhost::Rule;

// Only the cycle and the status vary between findings made here, so the status alone decides
// whether two of them are alike.
IoFinding Failed(std::uint64_t cycle, std::int32_t status)
{
    IoFinding finding;
    finding.What = Rule::IoOperationFailed;
    finding.Cycle = cycle;
    finding.Operation = kAudioServerPlugInIOOperationReadInput;
    finding.Status = status;
    finding.Client = 1;
    return finding;
}

TEST(Findings, AlikeButForTheCycleAreOneWithACount)
{
    FindingLog log;
    // Cycles 10 to 806 make 797 findings with one status, which must share a single entry.
    for (std::uint64_t cycle = 10; cycle < 807; ++cycle)
        log.Add(Failed(cycle, kAudioHardwareUnspecifiedError));
    // A second status opens a second entry, bringing the total to 798 with nothing dropped.
    log.Add(Failed(900, kAudioHardwareIllegalOperationError));
    ASSERT_EQ(log.Kept().size(), 2u);
    EXPECT_EQ(log.Kept()[0].Count, 797u);
    EXPECT_EQ(log.Kept()[0].Cycle, 10u) << "the first one's cycle";
    EXPECT_EQ(log.Count(), 798u);
    EXPECT_EQ(log.Dropped(), 0u);

    const std::vector<Finding> described = halhost::DescribeIoFindings(2, log);
    ASSERT_EQ(described.size(), 2u);
    EXPECT_EQ(described[0].Count, 797u);
    EXPECT_EQ(described[0].Call, "DoIOOperation");
    // rfind with position 0 can match only at the start, so this checks a prefix and leaves the
    // rest of the text open.
    EXPECT_EQ(described[0].Values.rfind("from cycle 10: ReadInput for client 1 returned "
                                        "kAudioHardwareUnspecifiedError ('what')",
                                        0),
              0u)
        << described[0].Values;
}

TEST(Findings, UnlikeOnesPastTheLogsRoomAreCountedAndSaidSo)
{
    FindingLog log;
    // Every status is different, so none can merge: the first kMax fill the log and the last 5 are
    // only counted.
    for (std::int32_t status = 1; status <= static_cast<std::int32_t>(FindingLog::kMax) + 5;
         ++status)
        log.Add(Failed(static_cast<std::uint64_t>(status), status));
    EXPECT_EQ(log.Kept().size(), FindingLog::kMax);
    EXPECT_EQ(log.Dropped(), 5u);
    const std::vector<Finding> described = halhost::DescribeIoFindings(2, log);
    // The extra finding comes last and stands for the 5 that were not kept.
    ASSERT_EQ(described.size(), FindingLog::kMax + 1);
    EXPECT_NE(described.back().Values.find("5 more findings"), std::string::npos);
}

TEST(Findings, CollapseKeepsTheOrderAndSumsTheCounts)
{
    // The first and third rows are equal but not adjacent, so merging has to look past the
    // neighbouring row. The fourth differs from them only in its object, 3 instead of 2, and stays
    // separate: four rows become three, in order of first appearance.
    const std::vector<Finding> findings = {
        {Rule::ChangeByNotice, 2, "PropertiesChanged", "announced 'nsrt'"},
        {Rule::AnswerSize, 2, "GetPropertyData 'nsrt'", "4 bytes"},
        {Rule::ChangeByNotice, 2, "PropertiesChanged", "announced 'nsrt'"},
        {Rule::ChangeByNotice, 3, "PropertiesChanged", "announced 'nsrt'"},
    };
    std::vector<Finding> passed = findings;
    // Sets the third row apart from the first by its pass alone, so nothing merges and all four
    // remain.
    passed[2].Pass = "pass 2";
    const std::vector<Finding> one = halhost::Collapse(findings);
    ASSERT_EQ(one.size(), 3u);
    EXPECT_EQ(one[0].Count, 2u);
    EXPECT_EQ(one[1].What, Rule::AnswerSize);
    EXPECT_EQ(one[2].Object, 3u);
    // Another pass is another finding.
    EXPECT_EQ(halhost::Collapse(passed).size(), 4u);
}

}  // namespace
