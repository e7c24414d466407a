// CfRef: owns one +1 CoreFoundation reference and releases it; helpers to move text in and
// out of CFString. The host's control threads use these; never the IO thread.
#pragma once
#include <CoreFoundation/CoreFoundation.h>

#include <optional>
#include <string>
#include <utility>

namespace halhost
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

// +1 string from UTF-8 text; null when the text is not valid UTF-8.
CfRef<CFStringRef> MakeCfString(const std::string& text);

// The UTF-8 text of a borrowed CFString; nothing for null or a non-string.
std::optional<std::string> CfStringText(CFTypeRef value);

}  // namespace halhost
