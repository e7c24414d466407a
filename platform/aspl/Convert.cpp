// Convert.cpp: std::string <-> CFString.

#include "Convert.hpp"

#include <vector>

namespace aspl
{
namespace detail
{

CFStringRef CreateCFString(const std::string& text)
{
    return CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
}

// `out` is left untouched on each failure, so a caller may ignore the result and keep its default.
bool StringFromCF(CFTypeRef value, std::string& out)
{
    if (!value || CFGetTypeID(value) != CFStringGetTypeID())
        return false;
    const CFStringRef string = static_cast<CFStringRef>(value);
    const CFIndex maxSize =
        CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kCFStringEncodingUTF8) + 1;
    // CoreFoundation reports a length too large to convert as kCFNotFound, which is -1; with 1
    // added for the terminator that gives 0 and is rejected here.
    if (maxSize <= 0)
        return false;
    std::vector<char> buffer(size_t(maxSize), '\0');
    if (!CFStringGetCString(string, buffer.data(), maxSize, kCFStringEncodingUTF8))
        return false;
    out.assign(buffer.data());
    return true;
}

}  // namespace detail
}  // namespace aspl
