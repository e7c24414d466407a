// CfRef (src/cf/CfRef.hpp, the plug-in's owner of a +1 CoreFoundation reference) in the
// host's namespace, and helpers to move text in and out of CFString. The host's control
// threads use these; never the IO thread.
#pragma once
#include <CoreFoundation/CoreFoundation.h>

#include <optional>
#include <string>
#include "cf/CfRef.hpp"

namespace halhost
{

// The one owner of a +1 reference: the plug-in's (src/cf), so both sides release alike.
using quendrel::CfRef;

// +1 string from UTF-8 text; null when the text is not valid UTF-8.
CfRef<CFStringRef> MakeCfString(const std::string& text);

// The UTF-8 text of a borrowed CFString; nothing for null or a non-string.
std::optional<std::string> CfStringText(CFTypeRef value);

}  // namespace halhost
