// String.hpp: the CFString object (internal to the library). Immutable UTF-8 text with its
// UTF-16 length computed once.
#pragma once
#include "Runtime.hpp"

struct __CFString final : standin::CFObject
{
    static constexpr CFTypeID kTypeID = standin::kStringTypeID;

    __CFString(std::string utf8, bool immortal);

    bool Equals(const CFObject& other) const override;
    CFHashCode Hash() const override;

    const std::string Utf8;
    const CFIndex Utf16Length;
    const bool Ascii;  // the fastest encoding is ASCII rather than Unicode
};
