// Collections.hpp: the CFArray and CFDictionary objects (internal to the library), shared by
// their C functions, property-list reading and writing, and deep copies.
#pragma once
#include "Runtime.hpp"

#include <unordered_map>
#include <vector>

struct __CFArray final : standin::CFObject
{
    static constexpr CFTypeID kTypeID = standin::kArrayTypeID;

    __CFArray(const CFArrayCallBacks* callBacks, bool isMutable);
    ~__CFArray() override;

    bool Equals(const CFObject& other) const override;
    CFHashCode Hash() const override { return CFHashCode(Values.size()); }

    void Append(const void* value);

    const CFArrayCallBacks CallBacks;  // all NULL when created without callbacks
    const bool IsMutable;
    std::vector<const void*> Values;
};

struct __CFDictionary final : standin::CFObject
{
    static constexpr CFTypeID kTypeID = standin::kDictionaryTypeID;

    __CFDictionary(const CFDictionaryKeyCallBacks* keyCallBacks,
                   const CFDictionaryValueCallBacks* valueCallBacks,
                   bool isMutable);
    ~__CFDictionary() override;

    bool Equals(const CFObject& other) const override;
    CFHashCode Hash() const override { return CFHashCode(Entries.size()); }

    // The stored value for key, or nullptr.
    const void* const* Find(const void* key) const;
    void Set(const void* key, const void* value);
    void Remove(const void* key);

    struct KeyHash
    {
        const CFDictionaryKeyCallBacks* callBacks;
        size_t operator()(const void* key) const;
    };
    struct KeyEqual
    {
        const CFDictionaryKeyCallBacks* callBacks;
        bool operator()(const void* a, const void* b) const;
    };

    const CFDictionaryKeyCallBacks KeyCallBacks;
    const CFDictionaryValueCallBacks ValueCallBacks;
    const bool IsMutable;
    std::unordered_map<const void*, const void*, KeyHash, KeyEqual> Entries;
};

namespace standin
{
// Empty collections with the CF-type callbacks, the form property lists use.
CFMutableArrayRef MakeTypeArray(bool isMutable);
CFMutableDictionaryRef MakeTypeDictionary(bool isMutable);
}  // namespace standin
