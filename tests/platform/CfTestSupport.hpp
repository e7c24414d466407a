// CfTestSupport.hpp: small helpers for the platform tests: an owning CF reference and
// constructors for common values.
#pragma once
#include <CoreFoundation/CoreFoundation.h>

#include <string>
#include <utility>

namespace cftest
{

// Owns one +1 reference.
class Ref
{
public:
    Ref() = default;
    explicit Ref(CFTypeRef object) : object_(object) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept
    {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref()
    {
        if (object_ != nullptr)
            CFRelease(object_);
    }

    CFTypeRef get() const { return object_; }
    template <class T>
    T as() const
    {
        return static_cast<T>(const_cast<void*>(object_));  // CF types may be mutable refs
    }
    explicit operator bool() const { return object_ != nullptr; }

private:
    CFTypeRef object_ = nullptr;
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
