// Date.cpp: CFDate, a point in time as seconds since 2001-01-01 UTC.
#include "Runtime.hpp"

#include <cmath>
#include <cstdint>

struct __CFDate final : standin::CFObject
{
    static constexpr CFTypeID kTypeID = standin::kDateTypeID;

    explicit __CFDate(CFAbsoluteTime at) : CFObject(kTypeID), At(at) {}

    bool Equals(const CFObject& other) const override
    {
        // A NaN time (possible in a binary list) equals itself, so a list equals its copy.
        CFAbsoluteTime that = static_cast<const __CFDate&>(other).At;
        return At == that || (std::isnan(At) && std::isnan(that));
    }
    CFHashCode Hash() const override
    {
        // Whole seconds, in range for the conversion; anything else shares one bucket.
        bool inRange = std::isfinite(At) && std::fabs(At) < 9.0e18;
        return inRange ? CFHashCode(int64_t(std::floor(At))) : CFHashCode(0x7FF);
    }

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
