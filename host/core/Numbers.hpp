// Numbers: decimal numbers read from text, as the command line and property values give them,
// and why a text is not one. Pure functions; any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace halhost
{

// Why a text is not a finite decimal number.
enum class NumberProblem
{
    None,        // it is one
    NotANumber,  // "abc", "1x", "", " 1", "0x10" (decimal only)
    NotFinite,   // "nan", "inf", "1e999"
};

// A decimal number from text that is finite: nothing for "abc", "nan", "inf", "1e999" or "1x".
std::optional<double> ParseFiniteNumber(const std::string& text);

// Why `text` is not a finite number; None when it is one.
NumberProblem CheckNumber(const std::string& text);

// "not a number", "not a finite number", or empty for None: the one wording of that refusal
// for the command line and for property values.
std::string NumberProblemText(NumberProblem problem);

// A count of at most nine decimal digits, no sign or spaces: nothing for anything else.
std::optional<std::uint32_t> ParseCount(const std::string& text);

}  // namespace halhost
