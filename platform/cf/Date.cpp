// Date.cpp: CFDate, a point in time as seconds since 2001-01-01 UTC.
#include "Runtime.hpp"

#include <cmath>

struct __CFDate final : standin::CFObject
{
    static constexpr CFTypeID kTypeID = standin::kDateTypeID;

    explicit __CFDate(CFAbsoluteTime at) : CFObject(kTypeID), At(at) {}

    bool Equals(const CFObject& other) const override
    {
        return At == static_cast<const __CFDate&>(other).At;
    }
    CFHashCode Hash() const override { return CFHashCode(std::llround(At)); }

    const CFAbsoluteTime At;
};

extern "C"
{
    const CFTimeInterval kCFAbsoluteTimeIntervalSince1970 = 978307200.0;

    CFTypeID CFDateGetTypeID(void)
    {
        return __CFDate::kTypeID;
    }

    CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at)
    {
        return new __CFDate(at);
    }

    CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate)
    {
        const auto* date = standin::CastTo<__CFDate>(theDate);
        return date != nullptr ? date->At : 0;
    }

}  // extern "C"
