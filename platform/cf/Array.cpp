// Array.cpp: CFArray, an ordered list whose values are kept alive through its callbacks.
#include "Collections.hpp"

namespace
{

const void* RetainValue(CFAllocatorRef, const void* value)
{
    return CFRetain(value);
}
void ReleaseValue(CFAllocatorRef, const void* value)
{
    CFRelease(value);
}

// A null table becomes a table of null callbacks, so the rest of the class tests single callbacks
// and never the table pointer.
CFArrayCallBacks CallBacksOrNone(const CFArrayCallBacks* callBacks)
{
    return callBacks != nullptr ? *callBacks
                                : CFArrayCallBacks{0, nullptr, nullptr, nullptr, nullptr};
}

}  // namespace

__CFArray::__CFArray(const CFArrayCallBacks* callBacks, bool isMutable)
    : CFObject(kTypeID), CallBacks(CallBacksOrNone(callBacks)), IsMutable(isMutable)
{
}

// Each release here balances one retain made by Append, so a value appended twice is released
// twice.
__CFArray::~__CFArray()
{
    if (CallBacks.release != nullptr)
        for (const void* value : Values)
            CallBacks.release(nullptr, value);
}

// The cast is unchecked: other must already be a __CFArray. This array's equal callback decides,
// and the other array's is not consulted.
bool __CFArray::Equals(const CFObject& other) const
{
    const auto& that = static_cast<const __CFArray&>(other);
    if (Values.size() != that.Values.size())
        return false;
    for (size_t i = 0; i < Values.size(); ++i)
    {
        const void* a = Values[i];
        const void* b = that.Values[i];
        // Identical pointers match without a call, including two nulls. With no equal callback,
        // pointer identity is the whole test.
        if (a != b && (CallBacks.equal == nullptr || !CallBacks.equal(a, b)))
            return false;
    }
    return true;
}

// IsMutable is not tested here, because CFArrayCreate fills its immutable array through this
// method. CFArrayAppendValue makes that test for outside callers.
void __CFArray::Append(const void* value)
{
    // The pointer stored is the one the retain callback returns, which need not be the one passed
    // in.
    Values.push_back(CallBacks.retain != nullptr ? CallBacks.retain(nullptr, value) : value);
}

namespace standin
{

CFMutableArrayRef MakeTypeArray(bool isMutable)
{
    return new __CFArray(&kCFTypeArrayCallBacks, isMutable);
}

}  // namespace standin

extern "C"
{
    const CFArrayCallBacks kCFTypeArrayCallBacks = {0, RetainValue, ReleaseValue, nullptr, CFEqual};

    CFTypeID CFArrayGetTypeID(void)
    {
        return __CFArray::kTypeID;
    }

    CFArrayRef CFArrayCreate(CFAllocatorRef,
                             const void** values,
                             CFIndex numValues,
                             const CFArrayCallBacks* callBacks)
    {
        // A null values pointer is accepted for a count of zero. Testing before the allocation
        // leaves nothing to free on refusal.
        if (numValues < 0 || (values == nullptr && numValues > 0))
            return nullptr;
        auto* array = new __CFArray(callBacks, false);
        array->Values.reserve(size_t(numValues));
        for (CFIndex i = 0; i < numValues; ++i)
            array->Append(values[i]);
        return array;
    }

    CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef,
                                           CFIndex capacity,
                                           const CFArrayCallBacks* callBacks)
    {
        auto* array = new __CFArray(callBacks, true);
        // Capacity is a hint for reserving memory, not a limit; zero or a negative number reserves
        // nothing.
        if (capacity > 0)
            array->Values.reserve(size_t(capacity));
        return array;
    }

    CFIndex CFArrayGetCount(CFArrayRef theArray)
    {
        const auto* array = standin::CastTo<__CFArray>(theArray);
        return array != nullptr ? CFIndex(array->Values.size()) : 0;
    }

    const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx)
    {
        const auto* array = standin::CastTo<__CFArray>(theArray);
        // The value is returned without a retain. A stored null looks the same to the caller as a
        // bad index.
        if (array == nullptr || idx < 0 || idx >= CFIndex(array->Values.size()))
            return nullptr;
        return array->Values[size_t(idx)];
    }

    void CFArrayAppendValue(CFMutableArrayRef theArray, const void* value)
    {
        auto* array = standin::CastToMutable<__CFArray>(theArray);
        // Appending to an immutable array does nothing and reports nothing.
        if (array != nullptr && array->IsMutable)
            array->Append(value);
    }

}  // extern "C"
