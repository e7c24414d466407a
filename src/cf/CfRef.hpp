// CfRef: owns one +1 CoreFoundation reference and releases it on every path out of its scope.
// Header-only and plain C++17 over CoreFoundation, so the plug-in (on the real platform too),
// hal-host and the tests share the one owner. Not for the audio path: releasing may free.
#pragma once
#include <CoreFoundation/CoreFoundation.h>

#include <utility>

namespace quendrel
{

template <typename T>
class CfRef
{
public:
    CfRef() = default;
    // Takes over a +1 reference (from a Create or Copy function); null is allowed.
    explicit CfRef(T ref) : ref_(ref) {}
    CfRef(const CfRef&) = delete;
    CfRef& operator=(const CfRef&) = delete;
    CfRef(CfRef&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
    CfRef& operator=(CfRef&& other) noexcept
    {
        if (this != &other)
        {
            Reset();
            ref_ = std::exchange(other.ref_, nullptr);
        }
        return *this;
    }
    ~CfRef() { Reset(); }

    T Get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }
    // Hands the +1 reference back to the caller.
    T Release() { return std::exchange(ref_, nullptr); }
    void Reset()
    {
        if (ref_)
            CFRelease(ref_);
        ref_ = nullptr;
    }
    // For out-parameters: the slot a +1 reference is written into.
    T* Slot()
    {
        Reset();
        return &ref_;
    }

private:
    T ref_ = nullptr;
};

}  // namespace quendrel
