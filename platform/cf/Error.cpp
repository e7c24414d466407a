// Error.cpp: CFError, as property-list reading and writing report failures.
#include "Runtime.hpp"

// Pairs an error code with a description and hands it out through an optional output pointer.
// ReportError builds the object through MakeError only when the caller supplied a place for it.
// The constructor takes over the reference to the string without retaining it, and the destructor
// releases it.
struct __CFError final : standin::CFObject
{
    static constexpr CFTypeID kTypeID = standin::kErrorTypeID;

    __CFError(CFIndex code, CFStringRef description)
        : CFObject(kTypeID), Code(code), Description(description)
    {
    }
    ~__CFError() override { CFRelease(Description); }

    bool Equals(const CFObject& other) const override
    {
        const auto& that = static_cast<const __CFError&>(other);
        return Code == that.Code && CFEqual(Description, that.Description);
    }
    // Equal errors have equal codes, so hashing the code alone agrees with Equals.
    CFHashCode Hash() const override { return CFHashCode(Code); }

    const CFIndex Code;             // in the Cocoa error domain
    const CFStringRef Description;  // owned
};

namespace standin
{

CFErrorRef MakeError(CFIndex code, const std::string& description)
{
    CFStringRef text = MakeStringFromUtf8(description.data(), description.size());
    // Description must not be null, since the destructor and CFErrorCopyDescription use it
    // unchecked. Text that can't be made into a string is therefore replaced.
    if (text == nullptr)
        text = MakeStringFromValidUtf8("unreadable error description");
    return new __CFError(code, text);
}

void ReportError(CFErrorRef* error, CFIndex code, const std::string& description)
{
    if (error != nullptr)
        *error = MakeError(code, description);
}

}  // namespace standin

extern "C"
{
    CFTypeID CFErrorGetTypeID(void)
    {
        return __CFError::kTypeID;
    }

    CFIndex CFErrorGetCode(CFErrorRef err)
    {
        const auto* error = standin::CastTo<__CFError>(err);
        return error != nullptr ? error->Code : 0;
    }

    CFStringRef CFErrorCopyDescription(CFErrorRef err)
    {
        const auto* error = standin::CastTo<__CFError>(err);
        // Retained for the caller, who must release it.
        return error != nullptr ? static_cast<CFStringRef>(CFRetain(error->Description)) : nullptr;
    }

}  // extern "C"
