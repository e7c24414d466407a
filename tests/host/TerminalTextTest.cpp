// Text made safe to print: control characters and every byte outside well-formed UTF-8 shown
// as \xNN, well-formed UTF-8 kept as it is.
#include <gtest/gtest.h>

#include <string>

#include "core/TerminalText.hpp"

namespace halhost
{
namespace
{

TEST(TerminalTextTest, ControlsAndBytesThatAreNotUtf8AreEscapedAndUtf8Kept)
{
    struct Row
    {
        std::string In;
        std::string Shown;
    };
    const Row rows[] = {
        {"plain", "plain"},
        {"tab\tnew\nline\x1b[0m\x7f", "tab\\x09new\\x0Aline\\x1B[0m\\x7F"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa4", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa4"},
        {"a\xff"
         "b",
         "a\\xFFb"},
        {"\x80", "\\x80"},
        {"overlong \xc0\xaf", "overlong \\xC0\\xAF"},
        {"overlong \xe0\x80\xaf", "overlong \\xE0\\x80\\xAF"},
        {"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0\\x80"},
        {"beyond \xf4\x90\x80\x80", "beyond \\xF4\\x90\\x80\\x80"},
        {"cut \xe2\x82", "cut \\xE2\\x82"},
        {"cut then ascii \xe2\x82z", "cut then ascii \\xE2\\x82z"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(EscapeControls(row.In), row.Shown) << row.Shown;
}

}  // namespace
}  // namespace halhost
