#include "core/DecimalText.hpp"

#include <cstdio>

namespace halhost
{

std::string DecimalText(double value, int significant)
{
    // The longest: a sign, 17 digits and a point, "e-308".
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", significant, value);
    return text;
}

}  // namespace halhost
