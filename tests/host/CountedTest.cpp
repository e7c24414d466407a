// Counts in the host's sentences carry the noun's right number.
#include <gtest/gtest.h>

#include "core/Counted.hpp"

namespace halhost
{
namespace
{

TEST(CountedTest, OneIsSingularEveryOtherCountPlural)
{
    struct Row
    {
        std::uint64_t Count;
        const char* Text;
    };
    const Row rows[] = {
        {0, "0 gaps"}, {1, "1 gap"}, {2, "2 gaps"}, {11, "11 gaps"}, {21, "21 gaps"}};
    for (const Row& row : rows)
        EXPECT_EQ(Counted(row.Count, "gap", "gaps"), row.Text);
}

}  // namespace
}  // namespace halhost
