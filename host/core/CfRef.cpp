/*
 * Copies text between std::string and CFString as UTF-8, with a null reference or nullopt where it
 * cannot be converted.
 */
#include "core/CfRef.hpp"

#include <vector>

namespace halhost
{

CfRef<CFStringRef> MakeCfString(const std::string& text)
{
    return CfRef<CFStringRef>(
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

std::optional<std::string> CfStringText(CFTypeRef value)
{
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID())
        return std::nullopt;
    const auto string = static_cast<CFStringRef>(value);
    // The length counts UTF-16 units, so the buffer allows for their longest UTF-8 form, plus the
    // terminating zero.
    const CFIndex size =
        CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kCFStringEncodingUTF8) + 1;
    std::vector<char> buffer(static_cast<std::size_t>(size), '\0');
    if (!CFStringGetCString(string, buffer.data(), size, kCFStringEncodingUTF8))
        return std::nullopt;
    return std::string(buffer.data());
}

}  // namespace halhost
