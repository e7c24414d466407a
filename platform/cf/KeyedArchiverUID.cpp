// KeyedArchiverUID.cpp: the UID values of keyed-archive property lists.
#include "Runtime.hpp"

#include <CoreFoundation/CFKeyedArchiverUID.h>

// Wraps a 32-bit UID in an immutable CF object: the create function allocates it, the getter reads
// it back, and equality and hash both rest on the number alone, so two separately created objects
// with UID 5 are equal and both hash to 5.
struct __CFKeyedArchiverUID final : standin::CFObject
{
    static constexpr CFTypeID kTypeID = standin::kKeyedArchiverUIDTypeID;

    explicit __CFKeyedArchiverUID(uint32_t value) : CFObject(kTypeID), Value(value) {}

    bool Equals(const CFObject& other) const override
    {
        return Value == static_cast<const __CFKeyedArchiverUID&>(other).Value;
    }
    CFHashCode Hash() const override { return Value; }

    const uint32_t Value;
};

extern "C"
{
    CFTypeID _CFKeyedArchiverUIDGetTypeID(void)
    {
        return __CFKeyedArchiverUID::kTypeID;
    }

    CFKeyedArchiverUIDRef _CFKeyedArchiverUIDCreate(CFAllocatorRef, uint32_t value)
    {
        return new __CFKeyedArchiverUID(value);
    }

    uint32_t _CFKeyedArchiverUIDGetValue(CFKeyedArchiverUIDRef uid)
    {
        const auto* u = standin::CastTo<__CFKeyedArchiverUID>(uid);
        // A failed cast reads as 0, the same answer as a stored UID of 0.
        return u != nullptr ? u->Value : 0;
    }

}  // extern "C"
