// Description.hpp: the texts CF gives an object: the debugging description (CFCopyDescription)
// and the formatting description %@ prints (internal to the library).
#pragma once
#include <CoreFoundation/CoreFoundation.h>

#include <string>

namespace standin
{

// "<CFNumber 0x... [0x...]>{value = +42, type = kCFNumberSInt64Type}" and the like.
std::string DebugDescription(CFTypeRef cf);
// What %@ prints: a string as itself, a number by its value (integers in decimal, floating
// point as %.17g, "nan", "+infinity", "-infinity"), a boolean as "true" or "false", anything
// else by its debugging description, NULL as "(null)".
std::string FormattingDescription(CFTypeRef cf);

}  // namespace standin
