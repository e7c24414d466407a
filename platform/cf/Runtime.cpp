// Runtime.cpp: retain, release, type IDs, CFEqual, CFHash and the allocator constants.
#include "Runtime.hpp"

#include <climits>

namespace standin
{

// Gives every CF object its shared behaviour: reference counting, type lookup, equality and
// hashing. The extern "C" functions view the reference as a CFObject, deal with NULL and immortal
// objects themselves, and leave the comparison and the hash to the object's virtual methods. The
// byte hash serves types whose equality depends on content.
CFHashCode HashBytes(const void* bytes, size_t length)
{
    // FNV-1a: cheap, and good enough for dictionary buckets.
    const auto* p = static_cast<const unsigned char*>(bytes);
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < length; ++i)
    {
        // The XOR comes before the multiplication, which is what makes this the 1a variant. The
        // unsigned product wraps, as the algorithm expects.
        hash ^= p[i];
        hash *= 1099511628211ull;
    }
    return static_cast<CFHashCode>(hash);
}

}  // namespace standin

// Allocators exist so that signatures match; the stand-in always uses the C++ heap.
struct __CFAllocator final : standin::CFObject
{
    static constexpr CFTypeID kTypeID = standin::kAllocatorTypeID;
    __CFAllocator() : CFObject(kTypeID, true) {}
};

namespace
{
// These have static storage, so they must be immortal: otherwise a surplus CFRelease would call
// delete on them.
__CFAllocator gSystemDefaultAllocator;
__CFAllocator gMallocAllocator;
__CFAllocator gNullAllocator;
}  // namespace

extern "C"
{
    const CFAllocatorRef kCFAllocatorDefault = nullptr;
    const CFAllocatorRef kCFAllocatorSystemDefault = &gSystemDefaultAllocator;
    const CFAllocatorRef kCFAllocatorMalloc = &gMallocAllocator;
    const CFAllocatorRef kCFAllocatorNull = &gNullAllocator;

    CFTypeRef CFRetain(CFTypeRef cf)
    {
        const standin::CFObject* object = standin::AsObject(cf);
        // Relaxed order is enough, because the caller already holds a reference and no other data
        // is published by the increment.
        if (object != nullptr && !object->Immortal)
            const_cast<standin::CFObject*>(object)->Refs.fetch_add(1, std::memory_order_relaxed);
        return cf;
    }

    void CFRelease(CFTypeRef cf)
    {
        const standin::CFObject* object = standin::AsObject(cf);
        if (object == nullptr || object->Immortal)
            return;
        auto* mutableObject = const_cast<standin::CFObject*>(object);
        // acq_rel: the last releaser must see every write made by the other owners.
        if (mutableObject->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete mutableObject;
    }

    CFIndex CFGetRetainCount(CFTypeRef cf)
    {
        const standin::CFObject* object = standin::AsObject(cf);
        if (object == nullptr)
            return 0;
        // The counter of an immortal object never moves from 1, so a maximal value is reported
        // instead.
        if (object->Immortal)
            return LONG_MAX;
        return object->Refs.load(std::memory_order_relaxed);
    }

    CFTypeID CFGetTypeID(CFTypeRef cf)
    {
        const standin::CFObject* object = standin::AsObject(cf);
        return object != nullptr ? object->TypeID : 0;
    }

    Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2)
    {
        // Identical pointers skip the virtual call. Two NULLs are not equal, so callers with
        // optional references must compare the pointers first.
        if (cf1 == cf2)
            return cf1 != nullptr;
        const standin::CFObject* a = standin::AsObject(cf1);
        const standin::CFObject* b = standin::AsObject(cf2);
        // The type IDs must match before Equals runs, since overrides cast the other object
        // without checking.
        if (a == nullptr || b == nullptr || a->TypeID != b->TypeID)
            return false;
        return a->Equals(*b);
    }

    CFHashCode CFHash(CFTypeRef cf)
    {
        const standin::CFObject* object = standin::AsObject(cf);
        return object != nullptr ? object->Hash() : 0;
    }

}  // extern "C"
