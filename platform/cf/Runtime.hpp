// Runtime.hpp: the object model behind every CF type of the stand-in (internal to the library).
// Each CF type is a struct __CFxxx deriving from CFObject; a CFTypeRef points at that object.
// Counts are atomic, so objects may be retained and released from any thread; immortal
// objects (CFSTR strings, constant UUIDs, booleans, allocators) ignore both.
#pragma once
#include <CoreFoundation/CoreFoundation.h>

#include <atomic>
#include <string>

namespace standin
{

// Fixed type IDs: stable within a process, which is all CFGetTypeID promises.
enum : CFTypeID
{
    kAllocatorTypeID = 2,
    kStringTypeID = 7,
    kDictionaryTypeID = 18,
    kArrayTypeID = 19,
    kDataTypeID = 20,
    kBooleanTypeID = 21,
    kNumberTypeID = 22,
    kURLTypeID = 29,
    kErrorTypeID = 30,
    kUUIDTypeID = 31,
    kKeyedArchiverUIDTypeID = 41,
    kDateTypeID = 42,
    kBundleTypeID = 43,
};

struct CFObject
{
    explicit CFObject(CFTypeID type, bool immortal = false) : TypeID(type), Immortal(immortal) {}
    CFObject(const CFObject&) = delete;
    CFObject& operator=(const CFObject&) = delete;
    virtual ~CFObject() = default;

    // Called only with another object of the same type.
    virtual bool Equals(const CFObject& other) const { return this == &other; }
    virtual CFHashCode Hash() const { return reinterpret_cast<CFHashCode>(this); }

    const CFTypeID TypeID;
    const bool Immortal;
    std::atomic<long> Refs{1};
};

inline const CFObject* AsObject(CFTypeRef cf)
{
    return static_cast<const CFObject*>(cf);
}

// The object as T when it has T's type ID, else nullptr (also for NULL).
template <class T>
const T* CastTo(CFTypeRef cf)
{
    const CFObject* object = AsObject(cf);
    return object != nullptr && object->TypeID == T::kTypeID ? static_cast<const T*>(object)
                                                             : nullptr;
}

template <class T>
T* CastToMutable(CFTypeRef cf)
{
    return const_cast<T*>(CastTo<T>(cf));
}

CFHashCode HashBytes(const void* bytes, size_t length);

// +1 string from bytes already known to be valid UTF-8.
CFStringRef MakeStringFromValidUtf8(std::string utf8);
// +1 string, or NULL when the bytes are not valid UTF-8.
CFStringRef MakeStringFromUtf8(const char* bytes, size_t length);
// The string's UTF-8 bytes (NULs included).
const std::string& StringUtf8(CFStringRef string);

// Error codes of the Cocoa domain that property lists report.
enum : CFIndex
{
    kPropertyListReadCorruptError = kCFPropertyListReadCorruptError,
    kPropertyListWriteInvalidError = kCFPropertyListWriteStreamError,
};
// +1 error in the Cocoa domain.
CFErrorRef MakeError(CFIndex code, const std::string& description);
// Stores a new error in *error when error is not NULL.
void ReportError(CFErrorRef* error, CFIndex code, const std::string& description);

// Numbers above INT64_MAX, which property lists may hold.
CFNumberRef MakeUnsignedNumber(uint64_t value);
// True (and *value set) when the number holds a value above INT64_MAX.
bool GetUnsignedNumber(CFNumberRef number, uint64_t* value);

}  // namespace standin
