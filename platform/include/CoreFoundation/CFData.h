// CFData.h: immutable byte buffers.
#pragma once
#include <CoreFoundation/CFBase.h>

// Wraps bytes in a reference-counted object: CFDataCreate copies the caller's buffer, while
// CFDataGetBytePtr lends a pointer that dies with the object.
CF_EXTERN_C_BEGIN

typedef const struct __CFData* CFDataRef;

CF_EXPORT CFTypeID CFDataGetTypeID(void);
CF_EXPORT CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length);
CF_EXPORT CFIndex CFDataGetLength(CFDataRef theData);
CF_EXPORT const UInt8* CFDataGetBytePtr(CFDataRef theData);
CF_EXPORT void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8* buffer);

CF_EXTERN_C_END
