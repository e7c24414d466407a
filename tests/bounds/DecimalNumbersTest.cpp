// Every number the host reads from text is decimal, whole or not: a field that takes whole
// numbers and one that takes any number refuse hexadecimal alike, and "010" is ten.
#include <gtest/gtest.h>

#include <cstring>

#include "core/Numbers.hpp"
#include "props/ValueCodec.hpp"

namespace
{

using halhost::EncodeValue;
using halhost::ValueType;

TEST(DecimalNumbersTest, WholeAndFloatValuesReadTheSameTexts)
{
    struct Row
    {
        const char* Text;
        bool Number;  // whether it is a value of both types
        double Value;
    };
    const Row rows[] = {
        {"16", true, 16},    {"010", true, 10},  {"0x10", false, 0}, {"0X10", false, 0},
        {"0x1p4", false, 0}, {"1e3x", false, 0}, {"-0x1", false, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Text);
        const auto whole = EncodeValue(ValueType::UInt32, {row.Text});
        const auto real = EncodeValue(ValueType::Float64, {row.Text});
        EXPECT_EQ(whole.has_value(), row.Number);
        EXPECT_EQ(real.has_value(), row.Number);
        EXPECT_EQ(halhost::ParseFiniteNumber(row.Text).has_value(), row.Number);
        if (!whole || !real)
            continue;
        std::uint32_t w = 0;
        double r = 0;
        std::memcpy(&w, whole->data(), sizeof w);
        std::memcpy(&r, real->data(), sizeof r);
        EXPECT_EQ(w, row.Value);
        EXPECT_EQ(r, row.Value);
    }
}

}  // namespace
