// CfTestSupport.hpp: small helpers for the platform tests: an owning CF reference and
// constructors for common values.
#pragma once
#include <CoreFoundation/CoreFoundation.h>

#include <string>

#include "cf/CfRef.hpp"

namespace cftest
{

// Owns one +1 reference (the project's one owner, quendrel::CfRef), with the untyped access
// these tests use.
class Ref
{
public:
    Ref() = default;
    explicit Ref(CFTypeRef object) : ref_(object) {}

    CFTypeRef get() const { return ref_.Get(); }
    template <class T>
    T as() const
    {
        return static_cast<T>(const_cast<void*>(ref_.Get()));  // CF types may be mutable refs
    }
    explicit operator bool() const { return static_cast<bool>(ref_); }

private:
    quendrel::CfRef<CFTypeRef> ref_;
};

Ref String(const std::string& utf8);
Ref Int(long long value);
Ref Double(double value);
Ref Data(const std::string& bytes);
Ref MutableDictionary();
Ref MutableArray();
Ref ReadFile(const std::string& path);  // CFData, or empty when unreadable
std::string Utf8(CFStringRef string);

// A dictionary with one of each value type, nested containers and non-ASCII text included, and
// a date at the given absolute time.
Ref EveryTypeDictionary(double dateTime);

}  // namespace cftest
