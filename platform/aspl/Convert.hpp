// Convert.hpp: std::string <-> CFString, as the kit converts them (UTF-8; an embedded NUL
// truncates). Internal to the kit; not for the IO thread (both allocate).
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <string>

namespace aspl
{
namespace detail
{

// +1, or null when the text is not valid UTF-8.
CFStringRef CreateCFString(const std::string& text);

// The string's UTF-8 text; false for null, a non-string, or text that does not convert.
bool StringFromCF(CFTypeRef value, std::string& out);

}  // namespace detail
}  // namespace aspl
