// The presence value's rules: Combine and VisibilityRule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presence/Presence.hpp"

namespace quendrel
{
namespace
{

constexpr Presence P = Presence::Present;
constexpr Presence A = Presence::Absent;
constexpr Presence I = Presence::Inconclusive;
constexpr Presence D = Presence::Denied;

std::string Describe(const std::vector<Presence>& results)
{
    std::string text;
    // Indexes the letters by enumerator value, so the values must stay 0 to 3 in the order
    // Present, Absent, Inconclusive, Denied; {P, A, D} prints as PAD.
    for (const Presence r : results)
        text += "PAID"[static_cast<int>(r)];
    return text.empty() ? "(none)" : text;
}

TEST(CombineTest, FoldsResults)
{
    struct Row
    {
        std::vector<Presence> results;
        Presence expected;
    };
    // Present wins wherever it stands; otherwise one doubt or denial gives Inconclusive, so Denied
    // never comes out, even alone. No results at all count as Absent.
    const Row rows[] = {
        {{}, A},     {{A}, A},    {{A, A}, A},    {{D}, I},       {{I}, I},    {{P}, P},
        {{A, D}, I}, {{I, P}, P}, {{D, A, P}, P}, {{A, A, I}, I}, {{P, D}, P},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.expected, Combine(row.results)) << Describe(row.results);
}

TEST(VisibilityRuleTest, FollowsTheHysteresis)
{
    struct Row
    {
        std::vector<Presence> results;
        std::vector<bool> decisions;  // after each result
    };
    // In the row starting with I, the first result shows, the next Absent is only one in a row,
    // and the second hides. Denied acts like doubt: it shows and restarts the count.
    const Row rows[] = {
        {{A}, {false}},                    // the first decision hides at once
        {{P, A, A}, {true, true, false}},  // later, hiding takes two in a row
        {{A, I, A}, {false, true, true}},  // doubt shows and breaks the run
        {{P, A, D, A}, {true, true, true, true}},
        {{A, A, A, P}, {false, false, false, true}},
        {{I, A, A, A}, {true, true, false, false}},
        {{D}, {true}},
    };
    for (const Row& row : rows)
    {
        // The rule carries its state from one result to the next, so each row needs a new one.
        VisibilityRule rule;
        std::vector<bool> decisions;
        for (const Presence r : row.results)
        {
            const bool decision = rule.Next(r);
            EXPECT_EQ(decision, rule.Visible);
            decisions.push_back(decision);
        }
        EXPECT_EQ(row.decisions, decisions) << Describe(row.results);
        EXPECT_FALSE(rule.FirstDecision);
    }
}

// The count runs on past the point of hiding, and one doubtful result clears it and shows again at
// once.
TEST(VisibilityRuleTest, CountsAbsentWhileHidden)
{
    VisibilityRule rule;
    for (int i = 0; i < 3; ++i)
        rule.Next(A);
    EXPECT_EQ(3, rule.AbsentCount);
    rule.Next(I);
    EXPECT_EQ(0, rule.AbsentCount);
    EXPECT_TRUE(rule.Visible);
}

}  // namespace
}  // namespace quendrel
