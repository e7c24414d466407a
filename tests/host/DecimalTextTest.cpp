// Doubles as the reports and property values show them, by significant digits.
#include <gtest/gtest.h>

#include <limits>

#include "core/DecimalText.hpp"

namespace halhost
{
namespace
{

// Runs DecimalText over a table of values and digit counts and compares the exact text, including
// the extremes of double and its non-finite values.
TEST(DecimalTextTest, GivesAtMostTheDigitsAskedFor)
{
    struct Row
    {
        double Value;
        int Significant;
        const char* Text;
    };
    // Digits count on both sides of the point: 44100.123456789 at 9 keeps five before it and
    // rounds to four after. Zeros that only pad are dropped, so 48000 stays whole.
    const Row rows[] = {
        {2.5, 6, "2.5"},
        {1.0 / 3.0, 6, "0.333333"},
        {48000.0, 9, "48000"},
        {44100.123456789, 9, "44100.1235"},
        {0.1, 17, "0.10000000000000001"},
        {1e300, 17, "1.0000000000000001e+300"},
        {-std::numeric_limits<double>::denorm_min(), 17, "-4.9406564584124654e-324"},
        {-std::numeric_limits<double>::max(), 17, "-1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), 17, "inf"},
        {std::numeric_limits<double>::quiet_NaN(), 9, "nan"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(DecimalText(row.Value, row.Significant), row.Text) << row.Significant;
}

}  // namespace
}  // namespace halhost
