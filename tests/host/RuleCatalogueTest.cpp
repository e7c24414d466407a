// The rules catalogue: one row a rule, in the enumeration's order, each with a unique name, a
// sentence of what it checks and a source; names lead back to their rules.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "rules/RuleCatalogue.hpp"

namespace
{

TEST(RuleCatalogue, RowsFollowTheEnumerationAndNamesAreUnique)
{
    ASSERT_GT(halhost::kRuleCount, 0u);
    std::set<std::string> names;
    for (std::size_t i = 0; i < halhost::kRuleCount; ++i)
    {
        const halhost::RuleInfo& row = halhost::kRuleCatalogue[i];
        EXPECT_EQ(static_cast<std::size_t>(row.Id), i) << row.Name;
        EXPECT_TRUE(names.insert(row.Name).second) << "twice: " << row.Name;
        EXPECT_NE(std::string(row.Checks), "") << row.Name;
        EXPECT_NE(std::string(row.Source), "") << row.Name;
        EXPECT_EQ(halhost::RuleNamed(row.Name), &row);
        // Lower case words joined by '-', as findings and docs/rules.md name them.
        for (const char c : std::string(row.Name))
            EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '-') << row.Name;
    }
    EXPECT_EQ(halhost::RuleNamed("no-such-rule"), nullptr);
}

}  // namespace
