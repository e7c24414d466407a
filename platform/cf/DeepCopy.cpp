// DeepCopy.cpp: CFPropertyListCreateDeepCopy. Containers are rebuilt (mutable when asked);
// immutable leaves are shared, retained. Anything that is not a property-list type, a
// non-string dictionary key, or a container that contains itself gives NULL.
#include "Collections.hpp"

#include <CoreFoundation/CFKeyedArchiverUID.h>

#include <algorithm>

namespace
{

// Copies a property list by recursion. Copy retains a leaf and sends an array or dictionary to
// CopyArray or CopyDictionary, which call Copy again for what they hold. A nullptr from any depth
// travels back up, and each level releases its half-built container on the way, so the caller gets
// a whole copy or nothing.
bool IsLeafType(CFTypeID type)
{
    return type == CFStringGetTypeID() || type == CFDataGetTypeID() ||
           type == CFNumberGetTypeID() || type == CFBooleanGetTypeID() ||
           type == CFDateGetTypeID() || type == _CFKeyedArchiverUIDGetTypeID();
}

class DeepCopier
{
public:
    explicit DeepCopier(bool mutableContainers) : mutableContainers_(mutableContainers) {}

    // +1 copy, or nullptr.
    CFTypeRef Copy(CFTypeRef value)
    {
        CFTypeID type = CFGetTypeID(value);
        if (IsLeafType(type))
            return CFRetain(value);
        // Only the enclosing containers are on the path, compared by address. An array holding the
        // same inner array twice is therefore no cycle: the inner one is popped before its second
        // visit and is copied twice.
        if (std::find(path_.begin(), path_.end(), value) != path_.end())
            return nullptr;  // a cycle
        path_.push_back(value);
        CFTypeRef copy = nullptr;
        // A value that is neither container leaves copy null, which fails the whole operation.
        if (const auto* array = standin::CastTo<__CFArray>(value))
            copy = CopyArray(*array);
        else if (const auto* dictionary = standin::CastTo<__CFDictionary>(value))
            copy = CopyDictionary(*dictionary);
        path_.pop_back();
        return copy;
    }

private:
    CFTypeRef CopyArray(const __CFArray& array)
    {
        __CFArray* copy = standin::MakeTypeArray(mutableContainers_);
        for (const void* item : array.Values)
        {
            CFTypeRef itemCopy = Copy(item);
            if (itemCopy == nullptr)
            {
                CFRelease(copy);
                return nullptr;
            }
            copy->Append(itemCopy);
            CFRelease(itemCopy);
        }
        return copy;
    }

    CFTypeRef CopyDictionary(const __CFDictionary& dictionary)
    {
        __CFDictionary* copy = standin::MakeTypeDictionary(mutableContainers_);
        for (const auto& [key, value] : dictionary.Entries)
        {
            // The key is tested before its value is copied. Keys are not copied: Set retains the
            // original string.
            CFTypeRef valueCopy = CFGetTypeID(key) == CFStringGetTypeID() ? Copy(value) : nullptr;
            if (valueCopy == nullptr)
            {
                CFRelease(copy);
                return nullptr;
            }
            copy->Set(key, valueCopy);
            // Set took its own reference through the retain callback, so the one from Copy is
            // dropped here.
            CFRelease(valueCopy);
        }
        return copy;
    }

    const bool mutableContainers_;
    std::vector<CFTypeRef> path_;  // the containers being copied, outermost first
};

}  // namespace

extern "C" CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef,
                                                          CFPropertyListRef propertyList,
                                                          CFOptionFlags mutabilityOption)
{
    if (propertyList == nullptr)
        return nullptr;
    // Any option but kCFPropertyListImmutable makes the containers mutable at every depth, not
    // just the outermost.
    return DeepCopier(mutabilityOption != kCFPropertyListImmutable).Copy(propertyList);
}
