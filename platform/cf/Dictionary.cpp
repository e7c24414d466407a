// Dictionary.cpp: CFDictionary, hashing and comparing keys through its key callbacks
// (CFHash and CFEqual for the CF-type callbacks, identity when there are none).
#include "Collections.hpp"

#include <functional>

namespace
{

// Implements CFDictionary on a hash table that hashes and compares keys through callbacks held in
// the same object. The C functions cast the reference and then use Find, Set and Remove. Set takes
// references through the retain callbacks, and Remove and the destructor give them back through
// release. Mutability is checked only in CFDictionarySetValue and CFDictionaryRemoveValue, so
// CFDictionaryCreate can fill an immutable dictionary through Set.
const void* RetainValue(CFAllocatorRef, const void* value)
{
    return CFRetain(value);
}
void ReleaseValue(CFAllocatorRef, const void* value)
{
    CFRelease(value);
}
// Either branch returns a reference of its own, which ReleaseValue later gives back.
const void* CopyStringKey(CFAllocatorRef, const void* value)
{
    // Strings are immutable here, so a copy is the same string retained.
    return CFStringGetTypeID() == CFGetTypeID(value)
               ? CFStringCreateCopy(nullptr, static_cast<CFStringRef>(value))
               : CFRetain(value);
}

// Copies the callbacks by value, so the caller's struct need not outlive the call. A null pointer
// becomes a table of null callbacks: nothing is retained or released, and keys match by address.
CFDictionaryKeyCallBacks KeyCallBacksOrNone(const CFDictionaryKeyCallBacks* callBacks)
{
    return callBacks != nullptr ? *callBacks : CFDictionaryKeyCallBacks{0,       nullptr, nullptr,
                                                                        nullptr, nullptr, nullptr};
}

CFDictionaryValueCallBacks ValueCallBacksOrNone(const CFDictionaryValueCallBacks* callBacks)
{
    return callBacks != nullptr ? *callBacks
                                : CFDictionaryValueCallBacks{0, nullptr, nullptr, nullptr, nullptr};
}

}  // namespace

// Without a hash callback the address is hashed, which fits the identity test in KeyEqual.
// Callbacks must give equal keys the same hash, or a lookup searches the wrong bucket.
size_t __CFDictionary::KeyHash::operator()(const void* key) const
{
    return callBacks->hash != nullptr ? size_t(callBacks->hash(key))
                                      : std::hash<const void*>()(key);
}

bool __CFDictionary::KeyEqual::operator()(const void* a, const void* b) const
{
    // The same pointer matches without asking the callback. With no equal callback, that is the
    // only way to match.
    return a == b || (callBacks->equal != nullptr && callBacks->equal(a, b));
}

// The hash and equality objects in Entries point at the KeyCallBacks member of this very object.
// The dictionary must therefore stay where it was built: a memberwise copy would still use the
// callbacks of the original.
__CFDictionary::__CFDictionary(const CFDictionaryKeyCallBacks* keyCallBacks,
                               const CFDictionaryValueCallBacks* valueCallBacks,
                               bool isMutable)
    : CFObject(kTypeID),
      KeyCallBacks(KeyCallBacksOrNone(keyCallBacks)),
      ValueCallBacks(ValueCallBacksOrNone(valueCallBacks)),
      IsMutable(isMutable),
      Entries(0, KeyHash{&KeyCallBacks}, KeyEqual{&KeyCallBacks})
{
}

__CFDictionary::~__CFDictionary()
{
    for (const auto& [key, value] : Entries)
    {
        if (KeyCallBacks.release != nullptr)
            KeyCallBacks.release(nullptr, key);
        if (ValueCallBacks.release != nullptr)
            ValueCallBacks.release(nullptr, value);
    }
}

bool __CFDictionary::Equals(const CFObject& other) const
{
    const auto& that = static_cast<const __CFDictionary&>(other);
    // With equal sizes, finding each key of this dictionary in the other is enough; no second pass
    // the other way is needed.
    if (Entries.size() != that.Entries.size())
        return false;
    for (const auto& [key, value] : Entries)
    {
        const void* const* found = that.Find(key);
        if (found == nullptr)
            return false;
        // Identical pointers count as equal at once. Without an equal callback, differing pointers
        // make the dictionaries unequal.
        if (*found != value &&
            (ValueCallBacks.equal == nullptr || !ValueCallBacks.equal(value, *found)))
            return false;
    }
    return true;
}

const void* const* __CFDictionary::Find(const void* key) const
{
    auto found = Entries.find(key);
    // The result points at the value slot inside the table, so a stored null value can be told
    // from a missing key, which gives nullptr. Use it before the entry can be removed.
    return found != Entries.end() ? &found->second : nullptr;
}

void __CFDictionary::Set(const void* key, const void* value)
{
    // Retain the new value before releasing the old, which may be the same object.
    const void* stored =
        ValueCallBacks.retain != nullptr ? ValueCallBacks.retain(nullptr, value) : value;
    // When the key is present, only the value changes. The old key stays and the new one is not
    // retained.
    auto found = Entries.find(key);
    if (found != Entries.end())
    {
        const void* old = found->second;
        // The slot is updated before the old value is released, because the release may destroy
        // that object and the table must not still point at it.
        found->second = stored;
        if (ValueCallBacks.release != nullptr)
            ValueCallBacks.release(nullptr, old);
        return;
    }
    // The retain callback may return a different object, as a copying callback does. That object
    // is what gets stored, so it must hash and compare like the key passed in.
    const void* storedKey =
        KeyCallBacks.retain != nullptr ? KeyCallBacks.retain(nullptr, key) : key;
    Entries.emplace(storedKey, stored);
}

void __CFDictionary::Remove(const void* key)
{
    auto found = Entries.find(key);
    if (found == Entries.end())
        return;
    // Both pointers are read before erase makes the iterator invalid, and released only after the
    // entry has left the table, so the table does not hold a dead key.
    const void* oldKey = found->first;
    const void* oldValue = found->second;
    Entries.erase(found);
    if (KeyCallBacks.release != nullptr)
        KeyCallBacks.release(nullptr, oldKey);
    if (ValueCallBacks.release != nullptr)
        ValueCallBacks.release(nullptr, oldValue);
}

namespace standin
{

CFMutableDictionaryRef MakeTypeDictionary(bool isMutable)
{
    // The caller owns the new dictionary. The flag limits the C functions only; DeepCopier fills
    // an immutable one through Set.
    return new __CFDictionary(&kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks,
                              isMutable);
}

}  // namespace standin

extern "C"
{
    const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {
        0, RetainValue, ReleaseValue, nullptr, CFEqual, CFHash};
    const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {
        0, CopyStringKey, ReleaseValue, nullptr, CFEqual, CFHash};
    const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {
        0, RetainValue, ReleaseValue, nullptr, CFEqual};

    CFTypeID CFDictionaryGetTypeID(void)
    {
        return __CFDictionary::kTypeID;
    }

    CFDictionaryRef CFDictionaryCreate(CFAllocatorRef,
                                       const void** keys,
                                       const void** values,
                                       CFIndex numValues,
                                       const CFDictionaryKeyCallBacks* keyCallBacks,
                                       const CFDictionaryValueCallBacks* valueCallBacks)
    {
        if (numValues < 0 || (numValues > 0 && (keys == nullptr || values == nullptr)))
            return nullptr;
        auto* dictionary = new __CFDictionary(keyCallBacks, valueCallBacks, false);
        // With a repeated key the last value wins and the first key stays: keys a, b, a give two
        // entries, with a mapped to the third value.
        for (CFIndex i = 0; i < numValues; ++i)
            dictionary->Set(keys[i], values[i]);
        return dictionary;
    }

    CFMutableDictionaryRef CFDictionaryCreateMutable(
        CFAllocatorRef,
        CFIndex,
        const CFDictionaryKeyCallBacks* keyCallBacks,
        const CFDictionaryValueCallBacks* valueCallBacks)
    {
        // The capacity argument is ignored; the table grows as needed.
        return new __CFDictionary(keyCallBacks, valueCallBacks, true);
    }

    CFIndex CFDictionaryGetCount(CFDictionaryRef theDict)
    {
        const auto* dictionary = standin::CastTo<__CFDictionary>(theDict);
        return dictionary != nullptr ? CFIndex(dictionary->Entries.size()) : 0;
    }

    const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key)
    {
        // Stays null when the key is missing. A stored null value looks the same, so callers who
        // must tell them apart use CFDictionaryGetValueIfPresent.
        const void* value = nullptr;
        CFDictionaryGetValueIfPresent(theDict, key, &value);
        return value;
    }

    Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict,
                                          const void* key,
                                          const void** value)
    {
        const auto* dictionary = standin::CastTo<__CFDictionary>(theDict);
        if (dictionary == nullptr)
            return false;
        const void* const* found = dictionary->Find(key);
        if (found == nullptr)
            return false;
        // The output is optional, which CFDictionaryContainsKey relies on, and is left untouched
        // when the key is missing.
        if (value != nullptr)
            *value = *found;
        return true;
    }

    Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void* key)
    {
        return CFDictionaryGetValueIfPresent(theDict, key, nullptr);
    }

    void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict,
                                      const void** keys,
                                      const void** values)
    {
        const auto* dictionary = standin::CastTo<__CFDictionary>(theDict);
        if (dictionary == nullptr)
            return;
        // Equal indexes in the two outputs belong to the same entry. Either array may be null, but
        // one that is given needs room for the full count.
        size_t i = 0;
        for (const auto& [key, value] : dictionary->Entries)
        {
            if (keys != nullptr)
                keys[i] = key;
            if (values != nullptr)
                values[i] = value;
            ++i;
        }
    }

    void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* key, const void* value)
    {
        auto* dictionary = standin::CastToMutable<__CFDictionary>(theDict);
        // A change to an immutable dictionary is ignored without any sign to the caller.
        if (dictionary != nullptr && dictionary->IsMutable)
            dictionary->Set(key, value);
    }

    void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void* key)
    {
        auto* dictionary = standin::CastToMutable<__CFDictionary>(theDict);
        if (dictionary != nullptr && dictionary->IsMutable)
            dictionary->Remove(key);
    }

}  // extern "C"
