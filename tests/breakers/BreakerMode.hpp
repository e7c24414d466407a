// The one thing a breaker plug-in bends, chosen at build time: quendrel_breaker_bundles builds
// one bundle per mode and names it in BREAK_MODE ("none" for the build that bends nothing).
#pragma once
#include <string_view>

#ifndef BREAK_MODE
#error "a breaker plug-in is built once per mode, named by BREAK_MODE"
#endif

namespace quendrel::breakers
{

inline constexpr std::string_view kMode = BREAK_MODE;

// Whether this build is the one of `mode`.
constexpr bool Mode(std::string_view mode)
{
    return kMode == mode;
}

}  // namespace quendrel::breakers
