// Data.cpp: CFData, an immutable copy of a byte buffer.
#include "Runtime.hpp"

#include <cstring>
#include <vector>

// Keeps a private copy of the caller's bytes behind the C functions for CFData. CFDataCreate
// checks its arguments and builds the object; the getters go through CastTo and turn a failed cast
// into 0, nullptr or no copy. The bytes are const, so the pointer from CFDataGetBytePtr holds for
// as long as the object lives.
struct __CFData final : standin::CFObject
{
    static constexpr CFTypeID kTypeID = standin::kDataTypeID;

    __CFData(const UInt8* bytes, size_t length) : CFObject(kTypeID), Bytes(bytes, bytes + length) {}

    bool Equals(const CFObject& other) const override
    {
        // The cast is unchecked, so the caller must already know that other is a __CFData.
        return Bytes == static_cast<const __CFData&>(other).Bytes;
    }
    CFHashCode Hash() const override { return standin::HashBytes(Bytes.data(), Bytes.size()); }

    const std::vector<UInt8> Bytes;
};

extern "C"
{
    CFTypeID CFDataGetTypeID(void)
    {
        return __CFData::kTypeID;
    }

    CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length)
    {
        // A null pointer is accepted only with length 0, which gives an empty object.
        if (length < 0 || (bytes == nullptr && length > 0))
            return nullptr;
        return new __CFData(bytes, size_t(length));
    }

    CFIndex CFDataGetLength(CFDataRef theData)
    {
        const auto* data = standin::CastTo<__CFData>(theData);
        return data != nullptr ? CFIndex(data->Bytes.size()) : 0;
    }

    const UInt8* CFDataGetBytePtr(CFDataRef theData)
    {
        const auto* data = standin::CastTo<__CFData>(theData);
        return data != nullptr ? data->Bytes.data() : nullptr;
    }

    void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8* buffer)
    {
        const auto* data = standin::CastTo<__CFData>(theData);
        // A range outside the data copies nothing rather than reading past the end.
        if (data == nullptr || buffer == nullptr || range.location < 0 || range.length < 0 ||
            range.location > CFIndex(data->Bytes.size()) ||
            range.length > CFIndex(data->Bytes.size()) - range.location)
            return;
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (range.length > 0)
            std::memcpy(buffer, data->Bytes.data() + range.location, size_t(range.length));
    }

}  // extern "C"
