// CFURL.h: only what a device's icon property needs.
#pragma once
#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFString.h>

CF_EXTERN_C_BEGIN

typedef const struct __CFURL* CFURLRef;

CF_EXPORT CFTypeID CFURLGetTypeID(void);
CF_EXPORT CFURLRef CFURLCreateWithBytes(CFAllocatorRef allocator,
                                        const UInt8* URLBytes,
                                        CFIndex length,
                                        CFStringEncoding encoding,
                                        CFURLRef baseURL);
// Borrowed: the URL's text.
CF_EXPORT CFStringRef CFURLGetString(CFURLRef anURL);

CF_EXTERN_C_END
