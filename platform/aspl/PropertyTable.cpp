// PropertyTable.cpp: the generic answers to property calls.

#include "PropertyTable.hpp"

#include <CoreFoundation/CoreFoundation.h>

#include <algorithm>

namespace aspl
{
namespace detail
{

// Turns table entries into answers to property calls. The caller finds an entry by selector,
// checks its scope with ScopeAllowed, and then has one of the Entry functions work out the size,
// read or write. Getters fill a PropertyValue: plain bytes for scalars, arrays and structs, or
// text that is made into a new CoreFoundation object. A pointer returned by Find holds only until
// the table is next changed.
const PropertyEntry* PropertyTable::Find(AudioObjectPropertySelector selector) const
{
    for (const PropertyEntry& entry : entries_)
    {
        if (entry.Selector == selector)
            return &entry;
    }
    return nullptr;
}

// Replaces an entry with the same selector in place, so a derived class can override what it
// copied from its base and Find meets each selector once.
PropertyTable& PropertyTable::Add(PropertyEntry entry)
{
    for (PropertyEntry& existing : entries_)
    {
        if (existing.Selector == entry.Selector)
        {
            existing = std::move(entry);
            return *this;
        }
    }
    entries_.push_back(std::move(entry));
    return *this;
}

// Entries marked InputOutputOnly refuse the global scope; the others accept any scope.
bool ScopeAllowed(const PropertyEntry& entry, AudioObjectPropertyScope scope)
{
    if (!entry.InputOutputOnly)
        return true;
    return scope == kAudioObjectPropertyScopeInput || scope == kAudioObjectPropertyScopeOutput;
}

OSStatus EntryDataSize(const PropertyEntry& entry,
                       const Object& self,
                       const PropertyRequest& request,
                       UInt32& outSize)
{
    switch (entry.Kind)
    {
        // These kinds have a fixed size, so the getter need not run.
        case PropertyKind::Scalar:
        case PropertyKind::CFString:
        case PropertyKind::CFURL:
            outSize = entry.ElementSize;
            return kAudioHardwareNoError;
        case PropertyKind::Array:
        case PropertyKind::Struct:
            break;
    }
    // Here the size depends on the current content, so the value is built in full and measured:
    // three object IDs give 12 bytes. It can change before the data is read, and EntryGetData
    // therefore measures again.
    PropertyValue value;
    const OSStatus status = entry.Get(self, request, value);
    if (status != kAudioHardwareNoError)
        return status;
    outSize = UInt32(value.Bytes.size());
    return kAudioHardwareNoError;
}

namespace
{

// +1, or null for an empty URL. False when the text is not valid for the kind.
bool CreateCFValue(PropertyKind kind, const std::string& text, CFTypeRef& out)
{
    if (kind == PropertyKind::CFString)
    {
        // Reads up to the first zero byte, so text after an embedded one is lost.
        out = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
        return out != nullptr;
    }
    if (text.empty())
    {
        out = nullptr;
        return true;
    }
    out = CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                               CFIndex(text.size()), kCFStringEncodingUTF8, nullptr);
    return out != nullptr;
}

}  // namespace

OSStatus EntryGetData(const PropertyEntry& entry,
                      const Object& self,
                      const PropertyRequest& request,
                      UInt32 inDataSize,
                      UInt32* outDataSize,
                      void* outData)
{
    // Fixed sizes are checked before the getter runs. Arrays are exempt because they may be cut
    // short, and structs because their size is known only afterwards.
    if (entry.Kind != PropertyKind::Array && entry.Kind != PropertyKind::Struct &&
        inDataSize < entry.ElementSize)
    {
        return kAudioHardwareBadPropertySizeError;
    }

    if (entry.Kind == PropertyKind::CFString || entry.Kind == PropertyKind::CFURL)
    {
        // Nowhere to put a new object: create none, so nothing leaks.
        if (outData)
        {
            PropertyValue value;
            const OSStatus status = entry.Get(self, request, value);
            if (status != kAudioHardwareNoError)
                return status;
            CFTypeRef object = nullptr;
            if (!CreateCFValue(entry.Kind, value.Text, object))
                return kAudioHardwareUnspecifiedError;
            // Hands the new reference to the caller, who must release it.
            std::memcpy(outData, &object, sizeof(object));
        }
        if (outDataSize)
            *outDataSize = entry.ElementSize;
        return kAudioHardwareNoError;
    }

    PropertyValue value;
    const OSStatus status = entry.Get(self, request, value);
    if (status != kAudioHardwareNoError)
        return status;

    UInt32 size = UInt32(value.Bytes.size());
    if (entry.Kind == PropertyKind::Array)
    {
        // Counts whole elements, so none is cut in half. Five IDs of 4 bytes against a 14-byte
        // buffer give min(5, 3), so 12 bytes are copied and reported. The element size must not be
        // zero.
        const UInt32 fitting =
            std::min<UInt32>(size / entry.ElementSize, inDataSize / entry.ElementSize);
        size = fitting * entry.ElementSize;
    }
    else if (inDataSize < size)
    {
        // Unlike an array, a struct is useless in part, so it either fits whole or fails.
        return kAudioHardwareBadPropertySizeError;
    }
    // Without a buffer the size is still reported. The test for zero skips the copy for an empty
    // array, whose data pointer may be null.
    if (outData && size > 0)
        std::memcpy(outData, value.Bytes.data(), size);
    if (outDataSize)
        *outDataSize = size;
    return kAudioHardwareNoError;
}

OSStatus EntrySetData(const PropertyEntry& entry,
                      Object& self,
                      const PropertyRequest& request,
                      UInt32 inDataSize,
                      const void* inData)
{
    if (!entry.Set)
        return kAudioHardwareUnsupportedOperationError;
    if (!inData)
        return kAudioHardwareIllegalOperationError;
    // This is only a lower bound. Longer input passes with its full size, and the setter decides
    // what to make of it.
    if (inDataSize < entry.ElementSize)
        return kAudioHardwareBadPropertySizeError;
    return entry.Set(self, request, inData, inDataSize);
}

}  // namespace detail
}  // namespace aspl
