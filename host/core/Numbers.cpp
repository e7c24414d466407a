#include "core/Numbers.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace halhost
{

std::optional<double> ParseFiniteNumber(const std::string& text)
{
    if (CheckNumber(text) != NumberProblem::None)
        return std::nullopt;
    // Overflow is refused (infinite); an underflow reads as the nearest representable.
    return std::strtod(text.c_str(), nullptr);
}

NumberProblem CheckNumber(const std::string& text)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return NumberProblem::NotANumber;
    // Decimal only: strtod's hexadecimal forms ("0x10", "0x1p4") are refused here as the
    // whole-number fields refuse them, so no field reads a text another refuses.
    if (text.find_first_of("xX") != std::string::npos)
        return NumberProblem::NotANumber;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (*end != '\0')
        return NumberProblem::NotANumber;
    return std::isfinite(value) ? NumberProblem::None : NumberProblem::NotFinite;
}

std::string NumberProblemText(NumberProblem problem)
{
    switch (problem)
    {
        case NumberProblem::None:
            return {};
        case NumberProblem::NotANumber:
            return "not a number";
        case NumberProblem::NotFinite:
            return "not a finite number";
    }
    return "not a number";
}

std::optional<std::uint32_t> ParseCount(const std::string& text)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 9)
        return std::nullopt;
    return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

}  // namespace halhost
